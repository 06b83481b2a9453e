#include "security_suite/programs.h"

#include <chrono>

#include "common/process.h"
#include "common/text.h"
#include "common/utf8.h"
#include "config/build_settings.h"

namespace kelvo::security_suite {
namespace {

// A backstop only: curl gives up after its own 5 s; a curl that hangs all
// the same must not hold the suite's queue, and its lock, any longer.
constexpr std::chrono::seconds kCurlLimit{10};

}  // namespace

std::string signature_mirror_url() { return "https://" + std::string(build_settings().panel_host) + "/clamav"; }

bool signature_mirror_online(const std::string& url) {
    common::Command command;
    command.argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", url};
    auto finished = common::run(command, kCurlLimit);
    if (!finished) return false;
    return common::trim_white_space(common::utf8_lossy(finished->output)) == "200";
}

std::string program_output(const std::vector<std::string>& argv) {
    common::Command command;
    command.argv = argv;
    // Waited for as long as it runs: `ufw` killed part-way through a rule
    // change could leave the firewall half changed.
    auto finished = common::run_to_end(command);
    if (!finished) return {};
    return common::utf8_lossy(finished->output);
}

std::vector<Connection> established_connections(std::string_view ss_output) {
    // `ss -tunp` columns: Netid State Recv-Q Send-Q Local Peer Process.
    constexpr std::size_t kLocal = 4, kPeer = 5, kProcess = 6;
    std::vector<Connection> connections;
    for (std::string_view line : common::split_lines(ss_output)) {
        if (line.find("ESTAB") == std::string_view::npos) continue;
        auto fields = common::split_white_space(line);
        auto field = [&](std::size_t i) { return i < fields.size() ? std::string(fields[i]) : std::string(); };
        connections.push_back({field(kLocal), field(kPeer), field(kProcess)});
    }
    return connections;
}

std::vector<std::string> allow_rules(std::string_view ufw_output) {
    std::vector<std::string> rules;
    for (std::string_view line : common::split_lines(ufw_output)) {
        if (line.find("ALLOW") != std::string_view::npos) rules.emplace_back(common::trim_white_space(line));
    }
    return rules;
}

std::string_view rule_action_word(std::string_view action) { return action == "allow" ? "allow" : "deny"; }

std::vector<std::string> ufw_rule_command(std::string_view action_word, std::optional<std::uint16_t> port) {
    std::vector<std::string> argv{"ufw", std::string(action_word)};
    if (port) argv.insert(argv.end(), {"from", "any", "to", "any", "port", std::to_string(*port)});
    return argv;
}

}  // namespace kelvo::security_suite
