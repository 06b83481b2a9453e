// The shared record: its rules, its JSON text and the strict reader.
#include <time.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "shared_signin/shared_signin.h"

namespace shared_signin {
namespace {

// Accepts 1 to 64 ASCII characters. The ranges are spelled out so that the result does not depend
// on the process locale.
bool is_valid_user_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Used both when a record is made and when one is read, so a token accepted by new_shared_record
// also passes parse_shared_record.
bool is_valid_refresh_token(std::string_view token) {
    return token.size() >= 16 && token.size() <= 4096 && !has_bad_token_byte(token);
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out += "\\u00";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// Reads one JSON object as a stream of events, so that a repeated key, a
// number's exact form and anything after the object can be judged, which a
// parsed document no longer shows.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
public:
    // Gives a record only when the object was closed, nothing was rejected and all four fields
    // were seen. The values themselves, the version included, are judged by parse_shared_record.
    std::optional<SharedRecord> take() {
        if (!finished_ || failed_ || !v_ || !user_id_ || !refresh_token_ || !updated_at_) return std::nullopt;
        return SharedRecord{*v_, *user_id_, *refresh_token_, *updated_at_};
    }

    bool null() override { return at_field() ? reject() : scalar(); }
    bool boolean(bool) override { return at_field() ? reject() : scalar(); }
    // The parser reports negative integers here and the others through number_unsigned, so both
    // apply the same rules. A negative "v" fails the range test, while a negative "updated_at" is
    // accepted.
    bool number_integer(number_integer_t value) override {
        if (!at_field()) return scalar();
        if (field_ == "v") return set_version(value >= 0 && value <= 255, static_cast<std::uint8_t>(value));
        if (field_ == "updated_at") return set_time(value);
        return reject();
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (!at_field()) return scalar();
        // The range is tested on the full value, because the narrowing alone would turn 257 into
        // 1, a valid version.
        if (field_ == "v") return set_version(value <= 255, static_cast<std::uint8_t>(value));
        if (field_ == "updated_at") {
            // 9223372036854775807 is the largest time accepted; one more would not fit the signed
            // field.
            if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return reject();
            return set_time(static_cast<std::int64_t>(value));
        }
        return reject();
    }
    // A fraction, an exponent, or an integer too large for 64 bits.
    bool number_float(number_float_t, const string_t&) override { return at_field() ? reject() : scalar(); }
    bool string(string_t& value) override {
        if (!at_field()) return scalar();
        if (field_ == "user_id") return set_text(user_id_, value);
        if (field_ == "refresh_token") return set_text(refresh_token_, value);
        return reject();
    }
    bool binary(binary_t&) override { return reject(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        // The outermost value must be an object, and none of the four fields may hold an array.
        // Arrays under other keys are walked through and ignored.
        if (depth_ == 0 || at_field()) return reject();
        return open();
    }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // Keys of nested objects are neither recorded nor matched. In {"x":{"v":1}} the inner "v"
        // arrives at depth 2, so it does not set the version.
        if (depth_ != 1) return true;
        // A repeated top-level key is refused even when it is an unknown one, so the outcome never
        // depends on which of two values wins.
        if (!keys_.insert(name).second) return reject();
        field_ = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return reject(); }

private:
    // True while the value about to arrive belongs to one of the four fields. It relies on field_
    // being cleared once a top-level value has been consumed.
    bool at_field() const {
        return depth_ == 1 &&
               (field_ == "v" || field_ == "user_id" || field_ == "refresh_token" || field_ == "updated_at");
    }
    // A value that is not one of the four: skipped, unless it stands alone.
    bool scalar() {
        if (depth_ == 0) return reject();
        after_value();
        return true;
    }
    bool open() {
        if (at_field()) return reject();
        ++depth_;
        field_.clear();
        return true;
    }
    // Closing a nested container at depth 2 returns to depth 1, where after_value drops the key
    // that held it. Reaching depth 0 means the outer object is complete.
    bool close() {
        --depth_;
        if (depth_ == 0) finished_ = true;
        after_value();
        return true;
    }
    void after_value() {
        if (depth_ == 1) field_.clear();
    }
    bool set_version(bool in_range, std::uint8_t value) {
        if (!in_range) return reject();
        v_ = value;
        after_value();
        return true;
    }
    bool set_time(std::int64_t value) {
        updated_at_ = value;
        after_value();
        return true;
    }
    bool set_text(std::optional<std::string>& slot, const std::string& value) {
        slot = value;
        after_value();
        return true;
    }
    // Returning false makes the parser stop at once; the flag also keeps take from giving a
    // record.
    bool reject() {
        failed_ = true;
        return false;
    }

    int depth_ = 0;
    bool finished_ = false;
    bool failed_ = false;
    std::string field_;  // the top-level key whose value comes next
    std::set<std::string> keys_;
    // Optional, so that a field that never came differs from one holding 0 or an empty string.
    std::optional<std::uint8_t> v_;
    std::optional<std::string> user_id_;
    std::optional<std::string> refresh_token_;
    std::optional<std::int64_t> updated_at_;
};

}  // namespace

std::int64_t now_unix_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // A clock set before 1970 gives 0, so the result is never negative. Otherwise 1700000000 s and
    // 500,000,000 ns give 1700000000500.
    if (now.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Empty text has no bad byte and gives false, so callers must check the length themselves.
bool has_bad_token_byte(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                  c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
        if (!ok) return true;
    }
    return false;
}

// Stamps version 1 and the current time. Nothing is trimmed or repaired: an invalid id or token
// gives no record.
std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token) {
    if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
    return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_unix_ms()};
}

// Writes the fields in a fixed order without white space. It does not validate, so a record filled
// by hand may produce text that parse_shared_record refuses.
std::string shared_record_to_json(const SharedRecord& record) {
    std::string out = "{\"v\":" + std::to_string(record.v) + ",\"user_id\":";
    append_json_string(out, record.user_id);
    out += ",\"refresh_token\":";
    append_json_string(out, record.refresh_token);
    out += ",\"updated_at\":" + std::to_string(record.updated_at) + "}";
    return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
    RecordReader reader;
    // Strict: JSON white space may follow the object, nothing else.
    bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    if (!parsed) return std::nullopt;
    auto record = reader.take();
    // Any version but 1 is refused, even when all the other fields are well formed.
    if (!record || record->v != 1) return std::nullopt;
    if (!is_valid_user_id(record->user_id) || !is_valid_refresh_token(record->refresh_token)) return std::nullopt;
    return record;
}

}  // namespace shared_signin
