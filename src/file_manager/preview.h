// What the page shows of one file: the beginning of a text file, a media
// file whole in base64, or only its kind.
//
// Every file is opened without waiting for a writer, and a read that finds
// no data yet counts as nothing read, so a named pipe previews as empty. A
// media-named file that is not a regular file (a link to "/dev/zero")
// reports size 0; its read stops one byte past the media bound and answers
// "big", so no preview grows without end.
#pragma once

#include <cstdint>
#include <string>

#include "common/expected.h"

namespace kelvo::file_manager {

inline constexpr std::uint64_t kMediaBound = 12'582'912;
inline constexpr std::size_t kTextReadBound = 262'144;
inline constexpr std::size_t kZeroByteWindow = 8'000;

// The media type of an extension already lower-cased, or "" for none.
const char* media_type_of(const std::string& extension);

// The `fm_preview` answer for `path` as JSON text, or the system's text.
common::Expected<std::string> preview_json(const std::string& path);

}  // namespace kelvo::file_manager
