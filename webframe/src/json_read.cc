/*
 * Parses JSON with simdjson and copies the result into an nlohmann value. The copy is needed
 * because simdjson's elements point into the parser's buffers, which the thread's next parse
 * reuses.
 */
#include "json_read.h"

#include <simdjson.h>

namespace webframe {
namespace {

nlohmann::json convert(simdjson::dom::element element) {
    switch (element.type()) {
        case simdjson::dom::element_type::OBJECT: {
            nlohmann::json object = nlohmann::json::object();
            for (auto field : simdjson::dom::object(element)) {
                // Assignment lets the last of duplicate keys win: {"a":1,"a":2} gives 2.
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
        // simdjson reports this type only for integers above the signed 64-bit range, such as
        // 9223372036854775808.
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

}  // namespace

nlohmann::json parse_arguments(std::string_view text) {
    // One parser per thread: it keeps its buffers between calls.
    thread_local simdjson::dom::parser parser;
    // Copies the text, since simdjson reads some bytes past its end.
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    auto error = parser.parse(padded).get(root);
    if (!error) return convert(root);
    // A number error does not settle that the text is bad: nlohmann reads integers beyond 64 bits
    // as doubles. What it refuses as well comes out discarded, without an exception.
    if (error == simdjson::NUMBER_ERROR) return nlohmann::json::parse(text, nullptr, false);
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

}  // namespace webframe
