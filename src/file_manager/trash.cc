#include "file_manager/trash.h"

#include <gio/gio.h>

#include "file_manager/paths.h"

namespace kelvo::file_manager {

common::Status trash_path(const std::string& path) {
    const char* system = TRY(system_path(path));
    GFile* file = g_file_new_for_path(system);
    GError* error = nullptr;
    gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) return {};
    std::string message = error ? error->message : "the item could not be moved to the trash";
    if (error) g_error_free(error);
    return common::make_error(std::move(message));
}

common::Expected<std::uint64_t> trash_paths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) TRY(trash_path(path));
    return static_cast<std::uint64_t>(paths.size());
}

}  // namespace kelvo::file_manager
