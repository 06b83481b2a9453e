#include "file_manager/search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/text.h"
#include "common/utf8.h"
#include "file_manager/paths.h"

namespace kelvo::file_manager {
namespace {

// Whether a listed entry is a folder itself (a link to one is not).
bool is_real_folder(const FolderListing& listing, const FolderListing::Raw& raw) {
    if (raw.type != DT_UNKNOWN) return raw.type == DT_DIR;
    struct stat meta {};
    return fstatat(listing.fd(), raw.name, &meta, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(meta.st_mode);
}

}  // namespace

SearchResult search_entries(const std::string& root, const std::string& query, std::uint64_t limit,
                            std::uint64_t entry_bound) {
    const std::string needle = common::lower_case(query);
    SearchResult result;
    std::vector<std::string> folders{root};
    std::uint64_t examined = 0;
    bool bounded = false;
    bool at_root = true;
    while (!folders.empty() && !bounded) {
        std::string folder = std::move(folders.back());
        folders.pop_back();
        // The root may be a link; folders found below it never are.
        auto listing = FolderListing::open(folder, at_root ? 0 : O_NOFOLLOW);
        at_root = false;
        if (!listing) continue;
        while (auto raw = listing->next_raw()) {
            if (examined >= entry_bound || result.entries.size() >= limit) {
                bounded = true;
                break;
            }
            ++examined;
            std::string name = common::utf8_lossy(raw->name);
            if (lower_case_name(name).find(needle) != std::string::npos) {
                if (auto entry = describe_fm_entry_at(listing->fd(), folder, raw->name)) {
                    result.entries.push_back(std::move(*entry));
                }
            }
            if (is_real_folder(*listing, *raw)) folders.push_back(join_path(folder, raw->name));
        }
    }
    result.complete = !bounded && result.entries.size() < limit;
    return result;
}

std::string search_json(const SearchResult& result) {
    std::string out = "{\"complete\":";
    out += result.complete ? "true" : "false";
    out += ",\"entries\":[";
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
        if (i) out += ',';
        append_fm_entry_json(out, result.entries[i]);
    }
    out += "]}";
    return out;
}

}  // namespace kelvo::file_manager
