// The output side of a terminal session: one reader thread per session
// that forwards everything the shell writes to the page as "pty-data"
// events, and one "pty-exit" event when the output ends.
//
// Guarantees: the texts of a session's "pty-data" events, joined, are the
// output in order, as UTF-8 with each invalid sequence replaced by U+FFFD;
// a character split between two reads arrives whole in the later event,
// even when an invalid sequence stands earlier in the same read. Exactly one
// "pty-exit" follows the last "pty-data". A character still incomplete when
// the output ends is dropped. The reader never looks at the session table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/pty.h"
#include "webframe/event_sink.h"

namespace kelvo::terminal {

inline constexpr std::size_t kReadBufferSize = 16384;


// How many bytes from the front of `bytes` can be decoded now: all of them,
// except a character at the very end whose remaining bytes have not come
// yet (a valid start of a sequence, cut off). Bytes that can never be valid
// count as ready: they become U+FFFD.
std::size_t ready_prefix_length(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string decode_output(std::string_view bytes);

// {"data": text, "id": id} and {"id": id}; keys in ascending byte order.
std::string pty_data_payload(std::uint32_t id, std::string_view text);
std::string pty_exit_payload(std::uint32_t id);

// The thread body: reads `controller` (non-blocking; waited for with poll)
// until the end of output or a failure, then sends "pty-exit" and returns.
// Each read takes what the terminal has ready, up to kReadBufferSize bytes,
// and never waits for more once it has some. Events go to `events` one at a
// time; while its `send` waits (the page is behind), nothing is read, so
// the terminal's own buffer fills and holds the writer back.
void pty_reader_loop(std::shared_ptr<webframe::EventSink> events, FileDescriptor controller, std::uint32_t id);

}  // namespace kelvo::terminal
