// What the shared sign-in reads from outside: the shared record and the
// sign-out marker (files that other programs of the maker write) and the
// sign-in service's replies. No text may crash a reader, and a record that
// the strict reader accepts is written back as a text it reads as the same
// record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_require.h"
#include "internal.h"
#include "shared_signin/shared_signin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)shared_signin::detail::parse_signed_out_at(text);
    (void)shared_signin::detail::ticket_from_reply(text);
    (void)shared_signin::detail::client_session_from_reply(text);
    (void)shared_signin::detail::renewed_session_from_reply(text);

    auto record = shared_signin::parse_shared_record(text);
    if (!record) return 0;
    auto again = shared_signin::parse_shared_record(shared_signin::shared_record_to_json(*record));
    fuzz_require(again.has_value());
    fuzz_require(again->v == record->v && again->user_id == record->user_id &&
                 again->refresh_token == record->refresh_token && again->updated_at == record->updated_at);
    return 0;
}
