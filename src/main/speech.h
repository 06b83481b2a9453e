// Speech output for the page, through the desktop's speech-dispatcher client
// program `spd-say`, looked up on the executable search path.
//
// The three commands run on the GUI thread. The lookup and the cancel run are
// waited for (each at most a few seconds, so a stuck client cannot freeze the
// windows for long); the speaking child is not: it speaks on its own and is
// reaped in the background. Nothing tracks a speaking child, so a later
// utterance silences an earlier one only through the cancel run. The text
// reaches `spd-say` as one argument after "--", never through a shell, so a
// text that begins with "-" is spoken rather than read as options.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "webframe/command.h"
#include "webframe/result.h"

namespace kelvo {

// What a page asked `tts_speak` to say, as read from its arguments.
struct SpeechRequest {
    std::string text;
    std::optional<std::string> lang;
    float rate = 1.0F;
};

// Reads `text`, `lang` and `rate` in that order; the first that fails answers.
webframe::Result<SpeechRequest> read_speech_request(const nlohmann::json& args);

// The first `count` Unicode scalar values of `text` (valid UTF-8), whole
// when it is shorter.
std::string first_scalar_values(std::string_view text, std::size_t count);

// The speech rate argument: `rate` clamped to 0.1..2.0, less 1.0, times 100,
// rounded half away from zero, clamped to -100..100 ("0" for 1.0, "-90" for
// 0.1 or less, "100" for 2.0 or more).
std::string speech_rate_argument(float rate);

// The arguments for `spd-say` after its program name, or nothing when the
// text, cut to 400 scalar values, is empty or white space only.
std::optional<std::vector<std::string>> speech_arguments(const SpeechRequest& request);

// The commands: `tts_available` (answered from a cache kept for the process),
// `tts_speak` and `tts_stop`.
webframe::Reply tts_available(const webframe::Request& request);
webframe::Reply tts_speak(const webframe::Request& request);
webframe::Reply tts_stop(const webframe::Request& request);

}  // namespace kelvo
