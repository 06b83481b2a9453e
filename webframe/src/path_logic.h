// Path text for the "path" plugin (private): POSIX paths handled as text
// alone, with no look at the file system, so that they can be tested alone.
//
//   basename   the final component, trailing separators ignored; `ext` is cut
//              off when it ends the name and is not the whole name. A path
//              with no final component ("", "/") is an error.
//   dirname    everything before the final component, trailing separators
//              ignored: "a/b/" -> "a", "a" -> ".", "/a" -> "/", "/" -> "/".
//   extname    the final component's extension, without its dot; a name
//              without a dot, a name whose only dot leads it (".bashrc") and
//              a name ending in a dot have none, which is an error.
//   normalize  "." and empty components dropped, ".." taken back (above the
//              root it stays at the root; in a relative path with nothing to
//              take back it stays), a leading "/" kept, no trailing "/";
//              an empty result is ".".
//   join       the paths one after another (an absolute one among them does
//              not restart), normalised; no paths is ".".
//   resolve    like join, but an absolute path restarts and the start is the
//              current directory, so the result is absolute.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webframe/result.h"

namespace webframe::paths {

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
std::string dirname(std::string_view path);
Result<std::string> extname(std::string_view path);
bool is_absolute(std::string_view path);
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& paths);
std::string resolve(const std::vector<std::string>& paths, std::string_view current_directory);

// The base folders pages name by code, in code order starting at 1.
enum class BaseDirectory {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

// The folder for a code, or the error text for a code that names none.
Result<BaseDirectory> base_directory_from_code(std::int64_t code);
std::string_view base_directory_name(BaseDirectory directory);

// The user's folders as the system knows them; a folder that is not known is
// absent. The application's folders (AppConfig ... AppLog) are not listed:
// they are made from the user's Config, Data, LocalData and Cache folders
// and the application's identifier (AppLog is "{LocalData}/{identifier}/logs").
using KnownFolders = std::map<BaseDirectory, std::string>;

Result<std::string> base_directory_path(BaseDirectory directory, const KnownFolders& known,
                                        std::string_view identifier);

}  // namespace webframe::paths
