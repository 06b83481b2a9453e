// The security suite's shielded folders and its readings of `ss` and `ufw`
// output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "config/build_settings.h"
#include "security_suite/programs.h"
#include "security_suite/settings.h"

namespace {

using namespace kelvo::security_suite;
using Texts = std::vector<std::string>;

// The list is kept by exact bytes, with no cleaning of paths or folding of case. The second "/a"
// is dropped as a duplicate, while "/a/", "/A" and even the empty text each enter as a new entry
// at the end.
TEST(SecuritySuiteShieldFolders, KeepsByteDistinctTextsInOrder) {
    Texts shield;
    add_shield_folder(shield, "/a");
    add_shield_folder(shield, "/b");
    add_shield_folder(shield, "/a");
    add_shield_folder(shield, "/a/");
    add_shield_folder(shield, "/A");
    add_shield_folder(shield, "");
    EXPECT_EQ(shield, (Texts{"/a", "/b", "/a/", "/A", ""}));
    // Removing an absent text changes nothing. The removals after it take only the exact entry, so
    // "/a/" and "/A" outlive "/a".
    remove_shield_folder(shield, "/missing");
    EXPECT_EQ(shield, (Texts{"/a", "/b", "/a/", "/A", ""}));
    remove_shield_folder(shield, "/a");
    remove_shield_folder(shield, "");
    EXPECT_EQ(shield, (Texts{"/b", "/a/", "/A"}));
}

// A line counts as soon as it contains ESTAB anywhere, so the header and the LISTEN line drop out
// and five of the seven lines remain. Fields are then taken by position after splitting at white
// space: the fifth, sixth and seventh. In the "xx-ESTABLISHED-yy" line these are "d", "e" and "f".
TEST(SecuritySuiteNetInspect, TakesTheLocalPeerAndProcessColumnsOfEstablishedLines) {
    std::string output =
        "Netid State  Recv-Q Send-Q   Local Address:Port   Peer Address:Port Process\n"
        "tcp   ESTAB  0      0            127.0.0.1:443       127.0.0.1:51234 users:((\"python3\",pid=7,fd=3))\r\n"
        "udp   ESTAB  0      0            10.0.0.2:5353      10.0.0.1:53\n"
        "tcp   LISTEN 0      128            0.0.0.0:22          0.0.0.0:*\n"
        "tcp   ESTAB  0\n"
        "xx-ESTABLISHED-yy a b c d e f\n"
        "tcp\u00a0ESTAB\u2003 0 0 [::1]:1 [::1]:2";
    auto connections = established_connections(output);
    ASSERT_EQ(connections.size(), 5u);
    auto fields = [](const Connection& c) { return Texts{c.local, c.remote, c.pid}; };
    // The third field is the whole process column, not just the number, and the carriage return
    // before the line feed is not part of it.
    EXPECT_EQ(fields(connections[0]), (Texts{"127.0.0.1:443", "127.0.0.1:51234", "users:((\"python3\",pid=7,fd=3))"}));
    EXPECT_EQ(fields(connections[1]), (Texts{"10.0.0.2:5353", "10.0.0.1:53", ""}));
    // A line cut off before its address columns still yields a connection, with empty fields.
    EXPECT_EQ(fields(connections[2]), (Texts{"", "", ""}));
    EXPECT_EQ(fields(connections[3]), (Texts{"d", "e", "f"}));
    EXPECT_EQ(fields(connections[4]), (Texts{"[::1]:1", "[::1]:2", ""}));
    EXPECT_TRUE(established_connections("").empty());
}

// The word ALLOW is matched in upper case only, so the "allow" line is left out. White space goes
// from both ends of a kept line, the carriage return included, but the column spacing inside it
// stays.
TEST(SecuritySuiteFirewallRules, KeepsTrimmedAllowLines) {
    std::string output =
        "Status: active\n"
        "To                         Action      From\n"
        "--                         ------      ----\n"
        "22/tcp                     ALLOW IN    Anywhere\n"
        "   443                     ALLOW IN    Anywhere   \r\n"
        "22/tcp (v6)                ALLOW IN    Anywhere (v6)\n"
        "80                         allow       Anywhere\n"
        "25                         DENY IN     Anywhere\n";
    EXPECT_EQ(allow_rules(output),
              (Texts{"22/tcp                     ALLOW IN    Anywhere", "443                     ALLOW IN    Anywhere",
                     "22/tcp (v6)                ALLOW IN    Anywhere (v6)"}));
    EXPECT_TRUE(allow_rules("").empty());
}

// Only the exact word "allow" allows. Other text, such as "Allow" or "allow " with a trailing
// space, becomes "deny".
TEST(SecuritySuiteFirewallRules, TheRuleCommandNeverCarriesMoreThanWordAndPort) {
    struct Case {
        std::string action, word;
    } cases[] = {{"allow", "allow"}, {"Allow", "deny"}, {"ALLOW", "deny"},
                 {"", "deny"},       {"deny", "deny"},  {"allow ", "deny"}};
    for (const auto& c : cases) EXPECT_EQ(rule_action_word(c.action), c.word) << c.action;
    EXPECT_EQ(ufw_rule_command("allow", std::nullopt), (Texts{"ufw", "allow"}));
    // Port 0 is a given port, unlike the missing one above, so it must produce the long form of
    // the command.
    EXPECT_EQ(ufw_rule_command("deny", 0), (Texts{"ufw", "deny", "from", "any", "to", "any", "port", "0"}));
    EXPECT_EQ(ufw_rule_command("allow", 65535), (Texts{"ufw", "allow", "from", "any", "to", "any", "port", "65535"}));
}

TEST(SecuritySuiteOutputFields, SplitAtUnicodeWhiteSpace) {
    EXPECT_EQ(common::split_white_space("  a\tb\u3000c  "), (std::vector<std::string_view>{"a", "b", "c"}));
}

// The expected address is built from the configured host, so a build for another host still
// passes.
TEST(SecuritySuiteSignatureMirror, IsThePanelHostsClamavPath) {
    EXPECT_EQ(signature_mirror_url(), "https://" + std::string(kelvo::build_settings().panel_host) + "/clamav");
}

}  // namespace
