#include "file_manager/properties.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "file_manager/paths.h"

namespace kelvo::file_manager {

FolderTotals folder_totals(const std::string& path, std::uint64_t entry_bound) {
    FolderTotals totals;
    std::uint64_t examined = 0;
    std::vector<std::string> folders{path};
    bool at_root = true;
    while (!folders.empty()) {
        std::string folder = std::move(folders.back());
        folders.pop_back();
        // The folder asked about may be a link; folders found below it never are.
        auto listing = FolderListing::open(folder, at_root ? 0 : O_NOFOLLOW);
        at_root = false;
        if (!listing) continue;
        while (auto raw = listing->next_raw()) {
            if (examined >= entry_bound) return totals;
            ++examined;
            struct stat meta {};
            if (fstatat(listing->fd(), raw->name, &meta, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(meta.st_mode)) {
                ++totals.dirs;
                folders.push_back(join_path(folder, raw->name));
                continue;
            }
            ++totals.files;
            totals.bytes += static_cast<std::uint64_t>(meta.st_size);
        }
    }
    return totals;
}

common::Expected<std::string> properties_json(const std::string& path) {
    auto entry = describe_fm_entry(path);
    if (!entry) return common::make_error(kNotFoundText);
    std::string out;
    if (!entry->dir) {
        append_fm_entry_json(out, *entry);
        return out;
    }
    FolderTotals totals = folder_totals(path);
    append_fm_entry_json(out, *entry, &totals);
    return out;
}

}  // namespace kelvo::file_manager
