#include <gtest/gtest.h>

#include "webframe/args.h"

namespace {

enum class Type {
    String,
    Bool,
    F64,
    F32,
    I32,
    I64,
    U16,
    U32,
    U64,
    Strings,
    Any,
    OptionalString,
    OptionalU32,
    OptionalAny
};

// What reading gives, as one text: the value as JSON, "none" for an absent
// optional value, or the error text.
template <typename T>
std::string outcome(const webframe::Result<T>& result) {
    if (!result) return result.error();
    return nlohmann::json(*result).dump();
}

template <typename T>
std::string outcome(const webframe::Result<std::optional<T>>& result) {
    if (!result) return result.error();
    if (!*result) return "none";
    return nlohmann::json(**result).dump();
}

std::string read(Type type, const nlohmann::json& args, std::string_view key) {
    constexpr std::string_view command = "fm_list";
    switch (type) {
        case Type::String: return outcome(webframe::read_arg<std::string>(args, command, key));
        case Type::Bool: return outcome(webframe::read_arg<bool>(args, command, key));
        case Type::F64: return outcome(webframe::read_arg<double>(args, command, key));
        case Type::F32: return outcome(webframe::read_arg<float>(args, command, key));
        case Type::I32: return outcome(webframe::read_arg<std::int32_t>(args, command, key));
        case Type::I64: return outcome(webframe::read_arg<std::int64_t>(args, command, key));
        case Type::U16: return outcome(webframe::read_arg<std::uint16_t>(args, command, key));
        case Type::U32: return outcome(webframe::read_arg<std::uint32_t>(args, command, key));
        case Type::U64: return outcome(webframe::read_arg<std::uint64_t>(args, command, key));
        case Type::Strings: return outcome(webframe::read_arg<std::vector<std::string>>(args, command, key));
        case Type::Any: return outcome(webframe::read_arg<nlohmann::json>(args, command, key));
        case Type::OptionalString: return outcome(webframe::read_optional_arg<std::string>(args, command, key));
        case Type::OptionalU32: return outcome(webframe::read_optional_arg<std::uint32_t>(args, command, key));
        case Type::OptionalAny: return outcome(webframe::read_optional_arg<nlohmann::json>(args, command, key));
    }
    return {};
}

std::string failure(std::string_view reason) {
    return "invalid args `path` for command `fm_list`: " + std::string(reason);
}

const std::string kMissing = failure("command fm_list missing required key path");

TEST(ReadArg, ValuesAndTheTextsOfEveryFailure) {
    struct Case {
        const char* args;
        Type type;
        std::string expected;
    } cases[] = {
        // Present values, extra keys ignored.
        {R"({"path":"/home","other":1})", Type::String, R"("/home")"},
        {R"({"path":false})", Type::Bool, "false"},
        {R"({"path":-2147483648})", Type::I32, "-2147483648"},
        {R"({"path":-9223372036854775808})", Type::I64, "-9223372036854775808"},
        {R"({"path":65535})", Type::U16, "65535"},
        {R"({"path":4294967295})", Type::U32, "4294967295"},
        {R"({"path":18446744073709551615})", Type::U64, "18446744073709551615"},
        {R"({"path":5})", Type::F64, "5.0"},
        {R"({"path":-7})", Type::F32, "-7.0"},
        {R"({"path":0.25})", Type::F32, "0.25"},
        {R"({"path":["a","b"]})", Type::Strings, R"(["a","b"])"},
        {R"({"path":[]})", Type::Strings, "[]"},
        {R"({"path":{"deep":[1,null]}})", Type::Any, R"({"deep":[1,null]})"},
        {R"({"path":false})", Type::Any, "false"},

        // Missing: absent key, or arguments that are not an object.
        {R"({"Path":"/"})", Type::String, kMissing},
        {"[]", Type::String, kMissing},
        {"null", Type::U32, kMissing},
        {R"("path")", Type::Any, kMissing},
        {"{}", Type::Strings, kMissing},

        // Wrong kind: how each found value is worded, against each wanted type.
        {R"({"path":null})", Type::String, failure("invalid type: null, expected a string")},
        {R"({"path":null})", Type::Any, failure("invalid type: null, expected any value")},
        {R"({"path":true})", Type::U32, failure("invalid type: boolean `true`, expected u32")},
        {R"({"path":5})", Type::String, failure("invalid type: integer `5`, expected a string")},
        {R"({"path":-3})", Type::Bool, failure("invalid type: integer `-3`, expected a boolean")},
        {R"({"path":1.5})", Type::I32, failure("invalid type: floating point `1.5`, expected i32")},
        {R"({"path":5.0})", Type::U64, failure("invalid type: floating point `5.0`, expected u64")},
        {R"({"path":1e3})", Type::U16, failure("invalid type: floating point `1000.0`, expected u16")},
        {R"({"path":-0.5})", Type::I64, failure("invalid type: floating point `-0.5`, expected i64")},
        {R"({"path":0.1})", Type::String, failure("invalid type: floating point `0.1`, expected a string")},
        {R"({"path":1e300})", Type::String, failure("invalid type: floating point `1e300`, expected a string")},
        {R"({"path":1.5e-7})", Type::String, failure("invalid type: floating point `1.5e-7`, expected a string")},
        {R"({"path":"abc"})", Type::Bool, failure(R"(invalid type: string "abc", expected a boolean)")},
        {R"({"path":"a\"b\\c\n"})", Type::F64, failure(R"(invalid type: string "a\"b\\c\n", expected f64)")},
        {R"({"path":"5"})", Type::F32, failure(R"(invalid type: string "5", expected f32)")},
        {R"({"path":[1]})", Type::String, failure("invalid type: sequence, expected a string")},
        {R"({"path":{}})", Type::Strings, failure("invalid type: map, expected a sequence")},
        {R"({"path":"a"})", Type::Strings, failure(R"(invalid type: string "a", expected a sequence)")},
        {R"({"path":["a",1]})", Type::Strings, failure("invalid type: integer `1`, expected a string")},
        {R"({"path":[null]})", Type::Strings, failure("invalid type: null, expected a string")},

        // Out of range for the wanted integer type.
        {R"({"path":-1})", Type::U32, failure("invalid value: integer `-1`, expected u32")},
        {R"({"path":70000})", Type::U16, failure("invalid value: integer `70000`, expected u16")},
        {R"({"path":4294967296})", Type::U32, failure("invalid value: integer `4294967296`, expected u32")},
        {R"({"path":2147483648})", Type::I32, failure("invalid value: integer `2147483648`, expected i32")},
        {R"({"path":-2147483649})", Type::I32, failure("invalid value: integer `-2147483649`, expected i32")},
        {R"({"path":-1})", Type::U64, failure("invalid value: integer `-1`, expected u64")},
        {R"({"path":9223372036854775808})", Type::I64,
         failure("invalid value: integer `9223372036854775808`, expected i64")},

        // Optional: absent and null give no value; a present value is still checked.
        {"{}", Type::OptionalString, "none"},
        {R"({"path":null})", Type::OptionalU32, "none"},
        {R"({"path":null})", Type::OptionalAny, "none"},
        {"[1]", Type::OptionalString, "none"},
        {R"({"path":"x"})", Type::OptionalString, R"("x")"},
        {R"({"path":7})", Type::OptionalU32, "7"},
        {R"({"path":"7"})", Type::OptionalU32, failure(R"(invalid type: string "7", expected u32)")},
        {R"({"path":-7})", Type::OptionalU32, failure("invalid value: integer `-7`, expected u32")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.type, nlohmann::json::parse(c.args), "path"), c.expected) << c.args;
    }
}

TEST(DescribeJsonValue, FloatsReadBackAndAlwaysLookLikeFloats) {
    struct Case {
        double value;
        std::string expected;
    } cases[] = {
        {5.0, "floating point `5.0`"},
        {-0.0, "floating point `-0.0`"},
        {123456.0, "floating point `123456.0`"},
        {1e16, "floating point `1e16`"},
        {1.7976931348623157e308, "floating point `1.7976931348623157e308`"},
        {5e-324, "floating point `5e-324`"},
        {0.30000000000000004, "floating point `0.30000000000000004`"},
    };
    for (const auto& c : cases) EXPECT_EQ(webframe::describe_json_value(c.value), c.expected) << c.value;
}

}  // namespace
