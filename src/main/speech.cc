#include "main/speech.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/process.h"
#include "common/text.h"
#include "common/utf8.h"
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

// Moves `at` past the character that starts there; an ill-formed sequence
// counts as one character per maximal subpart, as U+FFFD would replace it.
void skip_scalar_value(std::string_view text, std::size_t& at) { at += common::read_utf8_char(text.substr(at)).length; }

bool blank(std::string_view text) { return common::trim_white_space(text).empty(); }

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
    for (std::size_t seen = 0; seen < count && at < text.size(); ++seen) skip_scalar_value(text, at);
    return std::string(text.substr(0, at));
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
