// What pages send the menu plugin that its rules read: accelerator texts,
// and the JSON of predefined items, item options and popup positions. No
// input may crash a reader; an accepted accelerator names a printable
// character or a key name, never nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_require.h"
#include "json_read.h"
#include "menu_logic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto accelerator = webframe::parse_accelerator(text)) {
        const webframe::AcceleratorKey& key = accelerator->key;
        if (key.form == webframe::AcceleratorKey::Form::Character) {
            fuzz_require(key.character >= 0x20 && key.character <= 0x7e);
        } else {
            fuzz_require(!key.name.empty());
        }
    }

    nlohmann::json value = webframe::parse_arguments(text);
    if (value.is_discarded()) return 0;
    for (int scale : {1, 2}) (void)webframe::read_popup_point(value, "fuzz", scale);
    webframe::MenuEntry entry(webframe::ItemKind::Predefined);
    if (webframe::read_predefined(entry, value, "fuzz")) (void)webframe::predefined_text(entry, "Kelvo");
    if (value.is_object()) (void)webframe::inferred_kind(value);
    return 0;
}
