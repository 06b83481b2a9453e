// What the suite learns from system programs: the signature mirror's
// answer through `curl`, the established connections through `ss`, the
// firewall's rules through `ufw`. Programs are started by name through
// PATH, never through a shell, with standard input from /dev/null; their
// output is read as lossy UTF-8, and a program that cannot start or fails
// simply contributes what it wrote. `ss` and `ufw` are waited for as long as
// they run (on the suite's own queue, never the GUI thread); curl is given
// 5 s of its own, and is killed at 10 s should it overrun them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::security_suite {

// "https://" + the panel host + "/clamav".
std::string signature_mirror_url();

// Whether `curl` fetched `url` with the status 200, within its own 5 s.
bool signature_mirror_online(const std::string& url);

inline constexpr const char* kSignaturesUpdatedText = "signatures updated";
inline constexpr const char* kSignaturesKeptText = "offline \u2014 last signatures kept";

// The standard output of the program `argv`, waited for however long it
// runs, or "" when it did not run.
std::string program_output(const std::vector<std::string>& argv);

struct Connection {
    std::string local;
    std::string remote;
    std::string pid;
};

// The lines of `ss -tunp` output holding "ESTAB", with the fields that
// `ss` prints in its local, peer and process columns ("" when missing).
std::vector<Connection> established_connections(std::string_view ss_output);

// The trimmed lines of `ufw status verbose` output holding "ALLOW".
std::vector<std::string> allow_rules(std::string_view ufw_output);

// "allow" for exactly "allow", otherwise "deny".
std::string_view rule_action_word(std::string_view action);

// The `ufw` command line adding a rule: the action word, then the port in
// the form "from any to any port N" when there is one.
std::vector<std::string> ufw_rule_command(std::string_view action_word, std::optional<std::uint16_t> port);

}  // namespace kelvo::security_suite
