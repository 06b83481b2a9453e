// The file-manager benchmark's in-process side (bench/run_fm_bench.py):
//   fm_bench fixtures ROOT       makes ROOT/folder (94,000 empty files, a third
//                                of them hidden, 5,000 folders, 1,000 links,
//                                half of them dangling) and ROOT/tree (50 x 50
//                                folders of 100 files each)
//   fm_bench list DIR            `fm_list`'s work on DIR, from the call to the
//                                finished answer text
//   fm_bench search ROOT QUERY   `fm_search`'s work with the default limit
// The two timed modes print {"seconds":S,"bytes":N,"entries":E}.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "file_manager/entry.h"
#include "file_manager/search.h"

namespace {

using Clock = std::chrono::steady_clock;

// O_EXCL makes a name that already exists a failure, so a fixture never silently reuses an old
// file.
bool make_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int make_fixtures(const std::string& root) {
    std::string folder = root + "/folder";
    std::string tree = root + "/tree";
    // The order matters, as root must exist before its two subfolders. A root that already exists
    // fails here, so fixtures are built only into a new folder whose parent exists.
    if (::mkdir(root.c_str(), 0755) != 0 || ::mkdir(folder.c_str(), 0755) != 0 || ::mkdir(tree.c_str(), 0755) != 0) {
        std::perror("fm_bench: mkdir");
        return 1;
    }
    // The &= form still evaluates its right side after a failure, so every later entry is
    // attempted and one message at the end covers them all.
    bool ok = true;
    for (int i = 0; i < 94'000; ++i) {
        // Multiples of 3 get the leading dot, which makes 31,334 of the 94,000 names hidden.
        ok &= make_file(folder + (i % 3 == 0 ? "/.file_" : "/File_") + std::to_string(i) + ".txt");
    }
    for (int i = 0; i < 5'000; ++i) ok &= ::mkdir((folder + "/Folder_" + std::to_string(i)).c_str(), 0755) == 0;
    for (int i = 0; i < 1'000; ++i) {
        // Odd links point at File_(3i+1), whose number is never a multiple of 3 and so belongs to
        // a visible file: link_1 leads to File_4.txt and link_999 to File_2998.txt. Even links
        // name a missing_ file that is never made. Targets are relative, so they resolve inside
        // the folder.
        std::string target = i % 2 ? "File_" + std::to_string(i * 3 + 1) + ".txt" : "missing_" + std::to_string(i);
        ok &= ::symlink(target.c_str(), (folder + "/link_" + std::to_string(i)).c_str()) == 0;
    }
    for (int i = 0; i < 50; ++i) {
        std::string upper = tree + "/d_" + std::to_string(i);
        ok &= ::mkdir(upper.c_str(), 0755) == 0;
        for (int j = 0; j < 50; ++j) {
            std::string lower = upper + "/d_" + std::to_string(i) + "_" + std::to_string(j);
            ok &= ::mkdir(lower.c_str(), 0755) == 0;
            for (int k = 0; k < 100; ++k) {
                // The name carries all three indices, so each of the 250,000 files has a name of
                // its own across the whole tree.
                ok &= make_file(lower + "/f_" + std::to_string(i) + "_" + std::to_string(j) + "_" + std::to_string(k));
            }
        }
    }
    if (!ok) std::fprintf(stderr, "fm_bench: a fixture entry could not be made\n");
    return ok ? 0 : 1;
}

// The clock is read before anything is formatted, so printing is not part of the figure.
void print_timing(Clock::time_point started, std::size_t bytes, std::size_t entries) {
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("{\"seconds\":%.6f,\"bytes\":%zu,\"entries\":%zu}\n", seconds, bytes, entries);
}

int time_list(const std::string& folder) {
    auto started = Clock::now();
    auto text = kelvo::file_manager::list_folder_json(folder);
    if (!text) {
        std::fprintf(stderr, "fm_bench: %s\n", text.error().c_str());
        return 1;
    }
    std::size_t entries = 0;
    // Counts entries by the text that opens each object, which holds only while "created" is the
    // first key written. A file name can't add a false match, because JSON escapes the quotes
    // inside it.
    for (std::size_t at = text->find("{\"created\":"); at != std::string::npos;
         at = text->find("{\"created\":", at + 1)) {
        ++entries;
    }
    print_timing(started, text->size(), entries);
    return 0;
}

int time_search(const std::string& root, const std::string& query) {
    auto started = Clock::now();
    auto result = kelvo::file_manager::search_entries(root, query, kelvo::file_manager::kDefaultSearchLimit);
    // Turning the result into text belongs to the timed work, as it does for the list mode.
    std::string text = kelvo::file_manager::search_json(result);
    print_timing(started, text.size(), result.entries.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // Each mode needs its exact number of arguments; anything else falls through to the usage line
    // and status 2, while a failure inside fixtures or list gives 1.
    if (mode == "fixtures" && argc == 3) return make_fixtures(argv[2]);
    if (mode == "list" && argc == 3) return time_list(argv[2]);
    if (mode == "search" && argc == 4) return time_search(argv[2], argv[3]);
    std::fprintf(stderr, "usage: fm_bench fixtures ROOT | list DIR | search ROOT QUERY\n");
    return 2;
}
