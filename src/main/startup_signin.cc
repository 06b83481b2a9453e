#include "main/startup_signin.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "shared_signin/shared_signin.h"
#include "signin/web_view.h"

namespace kelvo {
namespace {

using shared_signin::Expected;
using shared_signin::fail;
using shared_signin::HttpFailure;

// Why the page signs in on its own: "busy", "no-vault", "no-record",
// "refused" or "offline".
using Outcome = const char*;

Outcome outcome_of(HttpFailure failure, const shared_signin::SigninContext& context) {
    if (failure != HttpFailure::Unauthorized) return "offline";
    // The platform no longer knows this session: it is of no use to anyone.
    (void)shared_signin::delete_vault_entry(context.vault);
    return "refused";
}

// Under the device lock: renew, store, mint. The ticket on success.
Expected<std::string, Outcome> renew_and_mint(const shared_signin::SigninContext& context) {
    auto lock = shared_signin::acquire_device_lock(context.signin_dir, context.lock_timeout);
    if (!lock) return fail(Outcome("busy"));
    auto stored = shared_signin::read_shared_record(context.vault);
    if (!stored) return fail(Outcome("no-vault"));
    if (!stored->has_value()) return fail(Outcome("no-record"));
    const shared_signin::SharedRecord& record = **stored;
    auto renewed = shared_signin::refresh_session(context.http, record.refresh_token);
    if (!renewed) return fail(outcome_of(renewed.error(), context));
    auto rotated = shared_signin::new_shared_record(record.user_id, renewed->refresh_token);
    if (!rotated) return fail(Outcome("no-vault"));
    if (!shared_signin::store_vault_secret(context.vault, shared_signin::shared_record_to_json(*rotated))) {
        return fail(Outcome("no-vault"));
    }
    auto ticket = shared_signin::mint_ticket(context.http, renewed->token);
    if (!ticket) return fail(outcome_of(ticket.error(), context));
    return std::move(ticket).value();
}

}  // namespace

std::string startup_signin(const std::string& start_address) {
    if (!shared_signin::shared_signin_enabled()) {
        shared_signin::signin_log("start: off");
        return start_address;
    }
    auto context = shared_signin::signin_context();
    // Only sign-outs made after this start count as made elsewhere.
    shared_signin::last_seen_signed_out_at.exchange(shared_signin::read_signed_out_at(context.signin_dir));
    auto ticket = renew_and_mint(context);
    if (!ticket) {
        shared_signin::signin_log(std::string("start: own sign-in (") + ticket.error() + ")");
        return start_address;
    }
    shared_signin::signin_log("start: shared session → ticket hand-off");
    return shared_signin::session_handoff_url(*ticket, shared_signin::normalize_url_path(start_address));
}

void start_signin_watch(const std::shared_ptr<webframe::Window>& main_window, const std::string& start_address) {
    main_window->add_event_hook([start_address](webframe::Window& window, webframe::WindowEvent event) {
        if (event != webframe::WindowEvent::FocusGained) return;
        (void)shared_signin::check_signed_out_elsewhere(signin::web_view_of(window.shared_from_this()), start_address);
    });
    try {
        std::thread(shared_signin::signin_watch_thread, signin::web_view_of(main_window), start_address).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::exit(1);
    }
}

}  // namespace kelvo
