#include "main/script_literal.h"

#include "common/json_text.h"

namespace kelvo {

std::string js_string_literal(std::string_view text) {
    std::string out;
    common::append_json_string(out, text, common::LineSeparators::Escape);
    return out;
}

}  // namespace kelvo
