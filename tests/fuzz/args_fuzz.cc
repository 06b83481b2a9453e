// A call's argument text as a page sends it: the JSON layer reads it (or
// refuses it), and every argument reader then takes its value by name. No
// text may crash, recurse without bound or leak; every value made may be
// copied, compared and written back, and reads back as itself. The channel
// reads the same text where it lies in a call message, and gets the same
// value as from a copy with its lone surrogate escapes replaced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channel_gate.h"
#include "fuzz_require.h"
#include "json_read.h"
#include "webframe/args.h"

namespace {

template <typename T>
void read_both_ways(const nlohmann::json& args, std::string_view key) {
    auto required = webframe::read_arg<T>(args, "fuzz", key);
    auto optional = webframe::read_optional_arg<T>(args, "fuzz", key);
    if (!required) fuzz_require(required.error().starts_with("invalid args `"));
    if (!optional) fuzz_require(optional.error().starts_with("invalid args `"));
    // A present, well-typed value reads the same both ways.
    if (required && optional) fuzz_require(optional->has_value());
}

void read_every_type(const nlohmann::json& args, std::string_view key) {
    read_both_ways<std::string>(args, key);
    read_both_ways<bool>(args, key);
    read_both_ways<double>(args, key);
    read_both_ways<float>(args, key);
    read_both_ways<std::int32_t>(args, key);
    read_both_ways<std::int64_t>(args, key);
    read_both_ways<std::uint16_t>(args, key);
    read_both_ways<std::uint32_t>(args, key);
    read_both_ways<std::uint64_t>(args, key);
    read_both_ways<std::vector<std::string>>(args, key);
    read_both_ways<nlohmann::json>(args, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string replaced(text);
    webframe::replace_lone_surrogate_escapes(replaced);
    fuzz_require(replaced.size() == text.size());
    fuzz_require(webframe::has_lone_surrogate_escapes(text) == (replaced != text));
    std::string message = "c\nid\nu\n\"x\"\n" + std::string(text) + std::string(webframe::kCallEnd);
    webframe::ChannelMessage call = webframe::read_channel_message(message);
    fuzz_require(call.kind == webframe::ChannelMessage::Kind::Call && call.args_read_ahead && call.args == text);
    nlohmann::json in_place = webframe::read_call_arguments(call);
    nlohmann::json from_copy = webframe::parse_arguments(replaced);
    fuzz_require(in_place.is_discarded() == from_copy.is_discarded());
    if (!in_place.is_discarded()) fuzz_require(in_place == from_copy);

    nlohmann::json args = webframe::parse_arguments(text);
    if (args.is_discarded()) return 0;

    nlohmann::json copy = args;
    fuzz_require(copy == args);
    std::string written = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::json again = webframe::parse_arguments(written);
    fuzz_require(!again.is_discarded());
    fuzz_require(again.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == written);

    (void)webframe::describe_json_value(args);
    read_every_type(args, "x");
    if (args.is_object()) {
        for (const auto& [key, value] : args.items()) {
            (void)webframe::describe_json_value(value);
            read_every_type(args, key);
        }
    }
    return 0;
}
