#include "main/speech.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "common/process.h"
#include "webframe/command.h"

namespace kelvo {
namespace {

constexpr const char* kSpeechProgram = "spd-say";
constexpr const char* kCommand = "tts_speak";
constexpr const char* kNoBackend = "no tts backend";
constexpr std::size_t kLongestText = 400;
// The lookup and the cancel run hold the GUI thread: a client that hangs
// (as `spd-say` can without an audio server) is given up on after this.
constexpr std::chrono::milliseconds kHelperLimit{3000};

// Only the GUI thread reads and writes these.
bool availability_known = false;
bool availability = false;

// `tts_backend_available`: whether `which` finds the speech program.
bool speech_program_found() {
    common::Command lookup;
    lookup.argv = {"which", kSpeechProgram};
    auto finished = common::run(lookup, kHelperLimit);
    return finished && finished->exit_code == 0;
}

// Silences whatever the speech program is saying; its outcome does not matter.
void cancel_speech() {
    common::Command cancel;
    cancel.argv = {kSpeechProgram, "-C"};
    (void)common::run(cancel, kHelperLimit);
}

// Decodes the scalar value that starts at `at` in valid UTF-8 and moves past it.
char32_t next_scalar_value(std::string_view text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) value = (value << 6) | (byte(at + i) & 0x3F);
    at += length;
    return value;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (!is_white_space(next_scalar_value(text, at))) return false;
    }
    return true;
}

}  // namespace

webframe::Result<SpeechRequest> read_speech_request(const nlohmann::json& args) {
    auto text = webframe::read_arg<std::string>(args, kCommand, "text");
    if (!text) return std::move(text).take_error();
    auto lang = webframe::read_optional_arg<std::string>(args, kCommand, "lang");
    if (!lang) return std::move(lang).take_error();
    auto rate = webframe::read_optional_arg<float>(args, kCommand, "rate");
    if (!rate) return std::move(rate).take_error();
    return SpeechRequest{std::move(*text), std::move(*lang), rate->value_or(1.0F)};
}

std::string first_scalar_values(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; seen < count && at < text.size(); ++seen) next_scalar_value(text, at);
    return std::string(text.substr(0, std::min(at, text.size())));
}

std::string speech_rate_argument(float rate) {
    // A NaN cannot come through JSON; were one to arrive it reads as the normal rate.
    if (std::isnan(rate)) return "0";
    float clamped = std::clamp(rate, 0.1F, 2.0F);
    float steps = std::round((clamped - 1.0F) * 100.0F);
    int value = std::clamp(static_cast<int>(steps), -100, 100);
    return std::to_string(value);
}

std::optional<std::vector<std::string>> speech_arguments(const SpeechRequest& request) {
    std::string text = first_scalar_values(request.text, kLongestText);
    if (blank(text)) return std::nullopt;
    std::vector<std::string> arguments = {"-r", speech_rate_argument(request.rate)};
    if (request.lang) {
        arguments.push_back("-l");
        arguments.push_back(request.lang->substr(0, request.lang->find_first_of("-_")));
    }
    // "--" ends the options: a text that begins with "-" is still the text.
    arguments.push_back("--");
    arguments.push_back(std::move(text));
    return arguments;
}

webframe::Reply tts_available(const webframe::Request&) {
    if (!availability_known) {
        availability = speech_program_found();
        availability_known = true;
    }
    return availability;
}

webframe::Reply tts_stop(const webframe::Request&) {
    if (speech_program_found()) cancel_speech();
    return nullptr;
}

webframe::Reply tts_speak(const webframe::Request& call) {
    auto request = TRY(read_speech_request(call.args()));
    if (!speech_program_found()) return webframe::make_error(kNoBackend);
    auto arguments = speech_arguments(request);
    if (!arguments) return nullptr;
    // A text that cannot be a program argument starts nothing, not even the cancel run.
    for (const auto& argument : *arguments) {
        if (argument.find('\0') != std::string::npos) return webframe::make_error(common::kNulByteText);
    }
    cancel_speech();
    common::Command speak;
    speak.argv = {kSpeechProgram};
    speak.argv.insert(speak.argv.end(), arguments->begin(), arguments->end());
    speak.input = common::Command::Input::Inherit;
    speak.output = common::Command::Output::Null;
    TRY(common::start_detached(speak));
    return nullptr;
}

}  // namespace kelvo
