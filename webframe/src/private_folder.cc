#include "private_folder.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/os_error.h"

namespace webframe {

Status make_private_folder(const std::string& path) {
    auto failed = [&path](int error_number) {
        return make_error("cannot make `" + path + "` a private folder: " + common::os_error_text(error_number));
    };
    if (path.empty()) return failed(ENOENT);
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return failed(errno);
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return failed(errno);
    if (!S_ISDIR(status.st_mode)) return failed(ENOTDIR);
    // mkdir's mode passes through the umask, and an older folder may be open
    // to others: the mode is set on the folder itself either way.
    if ((status.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0) return failed(errno);
    return {};
}

}  // namespace webframe
