#include "remote/engine.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/json_read.h"
#include "common/process.h"
#include "common/text.h"
#include "common/utf8.h"

namespace kelvo::remote {
namespace {

constexpr const char* kEngineFileName = "kelvoremotedesktop";
constexpr std::size_t kLeastPasswordCharacters = 8;
constexpr std::size_t kMostPasswordBytes = 128;

// The first line of `output` that, trimmed, begins with "{"; "{}" when none
// does. Trimming takes off the carriage return that closes a line, the last
// line's included.
std::string_view report_line(std::string_view output) {
    for (std::string_view line : common::split_lines(output)) {
        std::string_view trimmed = common::trim_white_space(line);
        if (!trimmed.empty() && trimmed.front() == '{') return trimmed;
    }
    return "{}";
}

}  // namespace

std::vector<std::string> remote_engine_places() {
    std::vector<std::string> places;
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && program.has_parent_path()) {
        places.push_back((program.parent_path() / "engine" / kEngineFileName).string());
    }
    places.push_back(std::string("/opt/kelvo-remote-desktop/") + kEngineFileName);
    places.push_back(std::string("/usr/bin/") + kEngineFileName);
    return places;
}

std::optional<std::string> find_remote_engine(const std::vector<std::string>& places) {
    for (const std::string& place : places) {
        std::error_code error;
        if (std::filesystem::is_regular_file(place, error)) return place;
    }
    return std::nullopt;
}

common::Expected<std::string> run_remote_engine(const std::string& engine, const std::string& argument) {
    common::Command command;
    command.argv = {engine, argument};
    command.search_path = false;
    command.input = common::Command::Input::Null;
    command.environment_overrides = {{"APPDIR", std::filesystem::path(engine).parent_path().string()}};
    auto finished = TRY(common::run_to_end(command));
    return std::string(common::trim_white_space(common::utf8_lossy(finished.output)));
}

bool password_form_ok(std::string_view password) {
    if (password.size() > kMostPasswordBytes) return false;
    if (password.find_first_of("\"'") != std::string_view::npos) return false;
    // Arguments reach us as valid UTF-8, so every byte that does not continue
    // a sequence starts one code point.
    std::size_t characters = 0;
    for (unsigned char byte : password) characters += (byte & 0xC0) != 0x80;
    return characters >= kLeastPasswordCharacters;
}

nlohmann::json engine_report(std::string_view output) {
    // Read within the depth bound: a deeper report "does not parse", as any
    // text that is not JSON, and the answer built from it stays shallow.
    nlohmann::json report = common::read_json_within_depth(report_line(output));
    if (!report.is_object()) report = nlohmann::json::object();
    report["installed"] = true;
    auto service = report.find("service");
    bool service_running = service != report.end() && service->is_boolean() && service->get<bool>();
    if (!service_running) report["id"] = nullptr;
    return report;
}

}  // namespace kelvo::remote
