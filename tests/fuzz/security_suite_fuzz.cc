// The security suite's readers of outside text: `ss -tunp` output, `ufw
// status verbose` output, and the quarantine's item name from a path the
// page sends. Whatever the text, the readers end, every connection comes
// from a line holding "ESTAB" and its fields hold no white space, every
// rule holds "ALLOW" and is trimmed, and an item name is a non-empty
// UTF-8 text without "/". The first input byte picks the reader.
// fuzz-link: kelvo_security_suite kelvo_panel_unit
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "common/utf8.h"
#include "fuzz_require.h"
#include "security_suite/programs.h"
#include "security_suite/quarantine.h"

using namespace kelvo::security_suite;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            std::string text = common::utf8_lossy(raw);
            std::size_t estab_lines = 0;
            for (std::string_view line : common::split_lines(text))
                estab_lines += line.find("ESTAB") != std::string_view::npos;
            auto connections = established_connections(text);
            fuzz_require(connections.size() == estab_lines);
            for (const auto& c : connections) {
                for (const std::string* field : {&c.local, &c.remote, &c.pid}) {
                    fuzz_require(common::split_white_space(*field).size() <= 1);
                    fuzz_require(common::trim_white_space(*field) == *field);
                }
            }
            break;
        }
        case 1: {
            for (const auto& rule : allow_rules(common::utf8_lossy(raw))) {
                fuzz_require(rule.find("ALLOW") != std::string::npos);
                fuzz_require(common::trim_white_space(rule) == rule);
            }
            break;
        }
        default: {
            std::string name = quarantine_item_name(raw);
            fuzz_require(!name.empty() && name.find('/') == std::string::npos);
            fuzz_require(common::utf8_lossy(name) == name && name != "." && name != "..");
            break;
        }
    }
    return 0;
}
