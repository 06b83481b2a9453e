/*
 * Finds free names and creates or renames items, refusing a target that is found to exist. The two
 * create functions take a name from unique_path and create it in a separate step; the name was
 * free only when tested, so the exclusive open or the plain mkdir decides. Failures are worded
 * from errno, which must be read before another call can change it.
 */
#include "file_manager/create.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/utf8.h"
#include "file_manager/paths.h"

namespace kelvo::file_manager {
namespace {

constexpr unsigned kFirstNumber = 2;
constexpr unsigned kLastNumber = 9999;

bool is_folder(const char* path) {
    struct stat meta {};
    return ::stat(path, &meta) == 0 && S_ISDIR(meta.st_mode);
}

}  // namespace

// Any lstat failure counts as free, a folder that may not be searched included; the call that then
// uses the path reports the real error.
bool is_taken(const std::string& path) {
    auto system = system_path(path);
    struct stat meta {};
    return system && ::lstat(*system, &meta) == 0;
}

std::string numbered_name(std::string_view component, unsigned number) {
    auto parts = split_extension(component);
    std::string name(parts.stem);
    name += " (" + std::to_string(number) + ")";
    if (parts.extension) {
        name += '.';
        name += *parts.extension;
    }
    return name;
}

common::Expected<std::string> unique_path(const std::string& path) {
    if (!is_taken(path)) return path;
    std::string_view component = last_component(path).value_or(std::string_view());
    for (unsigned number = kFirstNumber; number <= kLastNumber; ++number) {
        std::string candidate = with_last_component(path, numbered_name(component, number));
        if (!is_taken(candidate)) return candidate;
    }
    return common::make_error(common::os_error_text(EEXIST));
}

common::Expected<std::string> create_file(const std::string& path) {
    std::string target = TRY(unique_path(path));
    const char* system = TRY(system_path(target));
    int fd = ::open(system, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return common::make_error(last_os_error());
    ::close(fd);
    return common::utf8_lossy(target);
}

common::Status make_folder(const std::string& path, bool existing_is_fine) {
    const char* system = TRY(system_path(path));
    if (::mkdir(system, 0777) == 0) return {};
    // Only a missing folder above calls for making the folders above; any
    // other failure is this folder's own, answered as the system words it.
    if (errno == ENOENT) {
        auto parent = parent_text(path);
        if (parent && !parent->empty()) {
            // Another program may make the same parent first, so an existing one is accepted. For
            // a/b/c with only a present, this call makes a/b and the mkdir below makes c.
            TRY(make_folder(std::string(*parent), true));
            if (::mkdir(system, 0777) == 0) return {};
        }
    }
    // Saved first, because the stat in is_folder may overwrite errno.
    int error = errno;
    if (existing_is_fine && is_folder(system)) return {};
    return common::make_error(common::os_error_text(error));
}

common::Expected<std::string> create_folder(const std::string& path) {
    std::string target = TRY(unique_path(path));
    TRY(make_folder(target, false));
    return common::utf8_lossy(target);
}

common::Status rename_no_replace(const std::string& from, const std::string& to) {
    const char* source = TRY(system_path(from));
    const char* target = TRY(system_path(to));
    if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return {};
    // EINVAL also answers moving a folder into itself; the plain rename below then fails the same
    // way.
    if (errno != EINVAL) return common::make_error(last_os_error());
    // The file system has no no-replace rename: test just before the move.
    if (is_taken(to)) return common::make_error(common::os_error_text(EEXIST));
    if (::rename(source, target) != 0) return common::make_error(last_os_error());
    return {};
}

common::Expected<std::string> rename_item(const std::string& path, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return common::make_error(kInvalidNameText);
    std::string target = with_last_component(path, name);
    // The item's own current name is refused too, since the item itself takes it.
    if (is_taken(target)) return common::make_error(kNameTakenText);
    TRY(rename_no_replace(path, target));
    return common::utf8_lossy(target);
}

}  // namespace kelvo::file_manager
