#include "common/json_read.h"

#include <simdjson.h>

namespace common {
namespace {

// simdjson's own limit, counted as it counts: a value is one level, and a
// value inside a container is one level deeper than the container. So an
// empty array may stand inside 1,023 others, a number inside 1,023 at most.
constexpr std::size_t kMaxLevels = kMostJsonLevels;
static_assert(kMaxLevels == simdjson::DEFAULT_MAX_DEPTH);
static_assert(kJsonReadAhead >= simdjson::SIMDJSON_PADDING);

// True when no value of `text` lies deeper than kMaxLevels. Hand-written
// because the JSON library's parser has no depth limit, and its values copy,
// compare and dump themselves recursively: a text is measured before that
// parser may read it. Only the nesting is looked at; whether the text is
// JSON at all is left to the parser.
bool within_depth(std::string_view text) {
    constexpr std::string_view kScalarEnds = " \t\n\r,:[]{}\"";
    std::size_t open = 0;  // containers around the current position
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':') continue;
        if (c == ']' || c == '}') {
            if (open > 0) --open;
            continue;
        }
        if (c == '[' || c == '{') {
            if (++open > kMaxLevels) return false;
            continue;
        }
        // A string, number or literal: one level below its containers.
        if (open + 1 > kMaxLevels) return false;
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            continue;
        }
        while (i + 1 < text.size() && kScalarEnds.find(text[i + 1]) == std::string_view::npos) ++i;
    }
    return true;
}

nlohmann::json convert(simdjson::dom::element element) {
    switch (element.type()) {
        case simdjson::dom::element_type::OBJECT: {
            nlohmann::json object = nlohmann::json::object();
            for (auto field : simdjson::dom::object(element)) {
                object[std::string(field.key)] = convert(field.value);
            }
            return object;
        }
        case simdjson::dom::element_type::ARRAY: {
            nlohmann::json array = nlohmann::json::array();
            for (auto item : simdjson::dom::array(element)) array.push_back(convert(item));
            return array;
        }
        case simdjson::dom::element_type::STRING:
            return std::string(std::string_view(element));
        case simdjson::dom::element_type::INT64: {
            // As the JSON library reads them: non-negative integers unsigned.
            std::int64_t value = std::int64_t(element);
            if (value >= 0) return static_cast<std::uint64_t>(value);
            return value;
        }
        case simdjson::dom::element_type::UINT64:
            return std::uint64_t(element);
        case simdjson::dom::element_type::DOUBLE:
            return double(element);
        case simdjson::dom::element_type::BOOL:
            return bool(element);
        case simdjson::dom::element_type::NULL_VALUE:
            return nullptr;
    }
    return nullptr;
}

nlohmann::json read_json(std::string_view text, bool padded) {
    // One parser per thread: it keeps its buffers between calls.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    auto error = parser.parse(text.data(), text.size(), !padded).get(root);
    if (!error) return convert(root);
    // simdjson stops at the first number it cannot hold, before it has seen
    // how deep the rest goes.
    if (error == simdjson::NUMBER_ERROR && within_depth(text)) return nlohmann::json::parse(text, nullptr, false);
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace

nlohmann::json read_json_within_depth(std::string_view text) { return read_json(text, false); }

nlohmann::json read_json_within_depth_in_place(std::string_view text) { return read_json(text, true); }

}  // namespace common
