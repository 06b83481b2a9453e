/*
 * Turns paths and open folders into entry records, and those into sorted lists or JSON text. A
 * listing yields raw names, each is described relative to the listing's open descriptor, and the
 * order is then worked out over the finished entries. System calls get the path bytes as given,
 * while the record holds UTF-8 text for display. An entry that vanishes or cannot be read is left
 * out, so only a folder that cannot be opened fails a listing.
 */
#include "file_manager/entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "common/json_text.h"
#include "common/text.h"
#include "common/utf8.h"
#include "file_manager/paths.h"

namespace kelvo::file_manager {
namespace {

constexpr unsigned kStatxFields = STATX_BASIC_STATS | STATX_BTIME;

// The extended status call gives the birth time. Where it is refused (a
// container's filter answers EPERM; an old kernel ENOSYS, which not every C
// library covers itself) the plain status call gives the rest, with no
// birth time.
bool read_metadata(int folder_fd, const char* path, int flags, struct statx& out) {
    if (statx(folder_fd, path, flags | AT_STATX_SYNC_AS_STAT, kStatxFields, &out) == 0) return true;
    if (errno != EPERM && errno != ENOSYS) return false;
    struct stat meta {};
    if (::fstatat(folder_fd, path, &meta, flags) != 0) return false;
    out = {};
    // The mask leaves out the birth time, so describe answers 0 for it. Only the mode, size and
    // modification time are filled below; a caller that needs another field must have it copied
    // here too.
    out.stx_mask = STATX_BASIC_STATS;
    out.stx_mode = static_cast<std::uint16_t>(meta.st_mode);
    out.stx_size = static_cast<std::uint64_t>(meta.st_size);
    out.stx_mtime.tv_sec = meta.st_mtim.tv_sec;
    out.stx_mtime.tv_nsec = static_cast<std::uint32_t>(meta.st_mtim.tv_nsec);
    return true;
}

bool is_ascii(std::string_view text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Reads the item itself first and, for a link, its target as well. A link to a folder therefore
// has both `dir` and `link` set, and the target's size and times.
std::optional<FmEntry> describe(int folder_fd, const char* system_name, std::string path_text) {
    struct statx own {};
    if (!read_metadata(folder_fd, system_name, AT_SYMLINK_NOFOLLOW, own)) return std::nullopt;
    bool link = S_ISLNK(own.stx_mode);
    struct statx target {};
    // A dangling link keeps its own metadata, so it is still listed, as a link that is not a
    // folder.
    const struct statx& meta = link && read_metadata(folder_fd, system_name, 0, target) ? target : own;

    FmEntry entry;
    auto last = last_component(path_text);
    entry.name = last ? std::string(*last) : path_text;
    entry.hidden = last && !last->empty() && (*last)[0] == '.';
    entry.ext = last ? extension_of(*last) : std::string();
    // Moved only now, because `last` is a view into this text and the name, hidden flag and
    // extension are taken from it above.
    entry.path = std::move(path_text);
    entry.dir = S_ISDIR(meta.stx_mode);
    // The system's size for a folder measures its own records, not its contents, so 0 is given
    // instead.
    entry.size = entry.dir ? 0 : meta.stx_size;
    entry.modified = unix_seconds(meta.stx_mtime.tv_sec, meta.stx_mtime.tv_nsec);
    entry.created = (meta.stx_mask & STATX_BTIME) ? unix_seconds(meta.stx_btime.tv_sec, meta.stx_btime.tv_nsec) : 0;
    entry.link = link;
    // True when no write bit is set for anyone: 0444 is read-only, 0644 is not. It does not tell
    // whether this process may write.
    entry.readonly = (meta.stx_mode & 0222) == 0;
    return entry;
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// The order of a listing, with each name's sort key worked out once.
std::vector<std::size_t> listing_order(const std::vector<FmEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const FmEntry& entry : entries) keys.push_back(lower_case_name(entry.name));
    // Indices are sorted instead of entries, so keys and entries stay matched. For b.txt, the
    // folder Docs and a.txt, the order is 1, 2, 0.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // Names with equal keys, such as A and a, keep the order in which the folder gave them.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (entries[a].dir != entries[b].dir) return entries[a].dir;
        return keys[a] < keys[b];
    });
    return order;
}

common::Expected<std::vector<FmEntry>> unsorted_listing(const std::string& path) {
    auto listing = TRY(FolderListing::open(path));
    std::vector<FmEntry> entries;
    while (auto entry = next_fm_entry(listing, path)) entries.push_back(std::move(*entry));
    return entries;
}

}  // namespace

std::uint64_t unix_seconds(std::int64_t seconds, std::uint32_t nanoseconds) {
    // Tested before the cast, which would turn -1 into a huge number. Nanoseconds are checked but
    // never round the seconds up.
    if (nanoseconds >= 1'000'000'000u || seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds);
}

std::string lower_case_name(std::string_view name) {
    if (!is_ascii(name)) return common::lower_case(name);
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

std::string extension_of(std::string_view name) {
    auto parts = split_extension(name);
    return parts.extension ? lower_case_name(*parts.extension) : std::string();
}

std::optional<FmEntry> describe_fm_entry(const std::string& path) {
    auto system = system_path(path);
    if (!system) return std::nullopt;
    return describe(AT_FDCWD, *system, common::utf8_lossy(path));
}

std::optional<FmEntry> describe_fm_entry_at(int folder_fd, std::string_view folder_path, const char* name) {
    // The name is looked up in `folder_fd`; `folder_path` only builds the text, so the lookup
    // still works if the folder is renamed meanwhile.
    return describe(folder_fd, name, common::utf8_lossy(join_path(folder_path, name)));
}

// The same rule as in listing_order, which keeps its keys instead of lowering both names per
// comparison; change the two together.
bool compare_fm_entries(const FmEntry& a, const FmEntry& b) {
    if (a.dir != b.dir) return a.dir;
    return lower_case_name(a.name) < lower_case_name(b.name);
}

common::Expected<FolderListing> FolderListing::open(const std::string& path, int extra_flags) {
    const char* system = TRY(system_path(path));
    int fd = ::open(system, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    if (fd < 0) return common::make_error(last_os_error());
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // The text is taken before close, which may change errno. A failed fdopendir leaves the
        // descriptor with the caller; after success it belongs to the stream.
        std::string text = last_os_error();
        ::close(fd);
        return common::make_error(std::move(text));
    }
    return FolderListing(dir);
}

// The source is emptied so that only one destructor closes the stream. A moved-from listing may be
// destroyed but not read.
FolderListing::FolderListing(FolderListing&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }

FolderListing::~FolderListing() {
    if (dir_) closedir(dir_);
}

common::Expected<std::optional<FolderListing::Raw>> FolderListing::read_next() {
    for (;;) {
        // readdir answers null both at the end and on an error; only errno
        // tells them apart.
        errno = 0;
        struct dirent* entry = readdir(dir_);
        if (!entry) {
            if (errno != 0) return common::make_error(last_os_error());
            return std::optional<Raw>();
        }
        const char* name = entry->d_name;
        // Skips exactly "." and ".."; names such as ".git" and "..." pass.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        // The name points into the stream's own storage and may be overwritten by the next read,
        // so copy it to keep it. The type can be DT_UNKNOWN on some file systems.
        return std::optional<Raw>(Raw{name, entry->d_type});
    }
}

std::optional<FolderListing::Raw> FolderListing::next_raw() {
    auto next = read_next();
    if (!next) return std::nullopt;
    return *next;
}

// The descriptor stays owned by the listing; callers must not close it or use it after the listing
// is gone.
int FolderListing::fd() const { return dirfd(dir_); }

std::optional<FmEntry> next_fm_entry(FolderListing& listing, std::string_view folder_path) {
    while (auto raw = listing.next_raw()) {
        // An item deleted between the read and its status call is passed over and does not end the
        // listing.
        if (auto entry = describe_fm_entry_at(listing.fd(), folder_path, raw->name)) return entry;
    }
    return std::nullopt;
}

void append_fm_entry_json(std::string& out, const FmEntry& entry, const FolderTotals* totals) {
    out += '{';
    if (totals) {
        out += "\"contains\":{\"bytes\":";
        common::append_json_number(out, totals->bytes);
        out += ",\"dirs\":";
        common::append_json_number(out, totals->dirs);
        out += ",\"files\":";
        common::append_json_number(out, totals->files);
        // The comma can be written here because "created" always follows. A new key has to go in
        // at its alphabetical place.
        out += "},";
    }
    out += "\"created\":";
    common::append_json_number(out, entry.created);
    out += ",\"dir\":";
    append_bool(out, entry.dir);
    out += ",\"ext\":";
    common::append_json_string(out, entry.ext);
    out += ",\"hidden\":";
    append_bool(out, entry.hidden);
    out += ",\"link\":";
    append_bool(out, entry.link);
    out += ",\"modified\":";
    common::append_json_number(out, entry.modified);
    out += ",\"name\":";
    common::append_json_string(out, entry.name);
    out += ",\"path\":";
    common::append_json_string(out, entry.path);
    out += ",\"readonly\":";
    append_bool(out, entry.readonly);
    out += ",\"size\":";
    common::append_json_number(out, entry.size);
    out += '}';
}

common::Expected<std::vector<FmEntry>> list_folder(const std::string& path) {
    auto entries = TRY(unsorted_listing(path));
    std::vector<FmEntry> sorted;
    sorted.reserve(entries.size());
    // The order is complete before the first move and holds each index once, so no entry is read
    // after being moved from.
    for (std::size_t index : listing_order(entries)) sorted.push_back(std::move(entries[index]));
    return sorted;
}

common::Expected<std::string> list_folder_json(const std::string& path) {
    auto entries = TRY(unsorted_listing(path));
    std::string out;
    // A rough size to spare regrowth; longer text still fits, as the string grows.
    out.reserve(64 + entries.size() * 200);
    out += "{\"entries\":[";
    bool first = true;
    for (std::size_t index : listing_order(entries)) {
        if (!first) out += ',';
        first = false;
        append_fm_entry_json(out, entries[index]);
    }
    out += "],\"parent\":";
    // A path without a parent gives null, while a parent that is present but empty gives an empty
    // string.
    if (auto parent = parent_text(path)) {
        common::append_json_string(out, *parent);
    } else {
        out += "null";
    }
    out += ",\"path\":";
    common::append_json_string(out, path);
    out += '}';
    return out;
}

}  // namespace kelvo::file_manager
