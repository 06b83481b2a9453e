#include "webframe/args.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

namespace webframe {

namespace {

// A conversion either gives the value or the reason it failed, worded the
// way the JSON reader words it; the caller adds the argument and command.
struct Reason {
    std::string text;
};

template <typename T>
using Converted = std::variant<T, Reason>;

template <typename T>
constexpr std::string_view wanted_text() {
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    if constexpr (std::is_same_v<T, double>) return "f64";
    if constexpr (std::is_same_v<T, float>) return "f32";
    if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    if constexpr (std::is_same_v<T, std::vector<std::string>>) return "a sequence";
    if constexpr (std::is_same_v<T, nlohmann::json>) return "any value";
}

template <typename T>
Reason invalid_type(const nlohmann::json& found) {
    return Reason{"invalid type: " + describe_json_value(found) + ", expected " + std::string(wanted_text<T>())};
}

// The shortest text that reads back as the same double, with a decimal point
// added when that text would otherwise look like an integer, and the
// exponent written without "+" or leading zeros ("1e300", "1e-7").
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return std::to_string(value);
    std::string text(buffer, end);
    auto exponent = text.find('e');
    if (exponent == std::string::npos) {
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    std::string mantissa = text.substr(0, exponent);
    std::string_view power = std::string_view(text).substr(exponent + 1);
    bool negative = !power.empty() && power.front() == '-';
    if (!power.empty() && (power.front() == '-' || power.front() == '+')) power.remove_prefix(1);
    while (power.size() > 1 && power.front() == '0') power.remove_prefix(1);
    return mantissa + "e" + (negative ? "-" : "") + std::string(power);
}

template <typename T>
Reason out_of_range(std::string_view number) {
    return Reason{"invalid value: integer `" + std::string(number) + "`, expected " + std::string(wanted_text<T>())};
}

template <typename T>
Converted<T> convert_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return out_of_range<T>(std::to_string(number));
        }
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        bool fits = std::is_signed_v<T> ? number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                                              number <= static_cast<std::int64_t>(std::numeric_limits<T>::max())
                                        : number >= 0 && static_cast<std::uint64_t>(number) <=
                                                             static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        if (!fits) return out_of_range<T>(std::to_string(number));
        return static_cast<T>(number);
    }
    return invalid_type<T>(value);
}

template <typename T>
Converted<T> convert(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        if (value.is_null()) return invalid_type<T>(value);
        return value;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return invalid_type<T>(value);
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return invalid_type<T>(value);
        return value.get<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
        // Integers are accepted where a floating point number is wanted.
        if (!value.is_number()) return invalid_type<T>(value);
        double number = value.get<double>();
        // A double beyond the float range becomes an infinity, as a float
        // conversion of it would read; converting it directly is undefined.
        if constexpr (std::is_same_v<T, float>) {
            if (number > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
            if (number < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
        }
        return static_cast<T>(number);
    } else if constexpr (std::is_integral_v<T>) {
        return convert_integer<T>(value);
    } else {
        static_assert(std::is_same_v<T, std::vector<std::string>>);
        if (!value.is_array()) return invalid_type<T>(value);
        std::vector<std::string> items;
        items.reserve(value.size());
        for (const auto& item : value) {
            if (!item.is_string()) return invalid_type<std::string>(item);
            items.push_back(item.get<std::string>());
        }
        return items;
    }
}

// The argument's value, or nothing when the arguments hold no such key
// (arguments that are not an object hold no keys).
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end()) return nullptr;
    return &*it;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        case nlohmann::json::value_t::discarded: return "null";
    }
    return "null";
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

template <typename T>
Result<T> read_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    const nlohmann::json* value = find_arg(args, key);
    if (!value) {
        std::string reason = "command ";
        reason.append(command).append(" missing required key ").append(key);
        return make_error(invalid_args_text(key, command, reason));
    }
    Converted<T> converted = convert<T>(*value);
    if (auto* reason = std::get_if<Reason>(&converted))
        return make_error(invalid_args_text(key, command, reason->text));
    return std::get<T>(std::move(converted));
}

template <typename T>
Result<std::optional<T>> read_optional_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    const nlohmann::json* value = find_arg(args, key);
    if (!value || value->is_null()) return std::optional<T>();
    Converted<T> converted = convert<T>(*value);
    if (auto* reason = std::get_if<Reason>(&converted))
        return make_error(invalid_args_text(key, command, reason->text));
    return std::optional<T>(std::get<T>(std::move(converted)));
}

#define WEBFRAME_ARG_TYPE(T)                                                                   \
    template Result<T> read_arg<T>(const nlohmann::json&, std::string_view, std::string_view); \
    template Result<std::optional<T>> read_optional_arg<T>(const nlohmann::json&, std::string_view, std::string_view);

WEBFRAME_ARG_TYPE(std::string)
WEBFRAME_ARG_TYPE(bool)
WEBFRAME_ARG_TYPE(double)
WEBFRAME_ARG_TYPE(float)
WEBFRAME_ARG_TYPE(std::int32_t)
WEBFRAME_ARG_TYPE(std::int64_t)
WEBFRAME_ARG_TYPE(std::uint16_t)
WEBFRAME_ARG_TYPE(std::uint32_t)
WEBFRAME_ARG_TYPE(std::uint64_t)
WEBFRAME_ARG_TYPE(std::vector<std::string>)
WEBFRAME_ARG_TYPE(nlohmann::json)

#undef WEBFRAME_ARG_TYPE

}  // namespace webframe
