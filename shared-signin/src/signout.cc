// Shared sign-out, and the watcher that notices a sign-out made elsewhere.
#include <cstdio>
#include <string>
#include <thread>

#include "common/url.h"
#include "shared_signin/shared_signin.h"

namespace shared_signin {

std::atomic<std::int64_t> last_seen_signed_out_at{0};

void signin_log(std::string_view message) {
    std::string line = "[kelvo-signin] " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string VaultOutcome::word() const {
    switch (kind) {
        case Kind::Busy: return "busy";
        case Kind::Refused: return "refused";
        case Kind::NoVault: return "no-vault";
        case Kind::Other: return other;
    }
    return other;
}

SigninContext signin_context() {
    return SigninContext{vault_identity(), signin_http_client(), signin_dir(), std::chrono::seconds(3)};
}

Expected<bool, VaultOutcome> sign_out_shared(const SigninContext& context) {
    auto lock = acquire_device_lock(context.signin_dir, context.lock_timeout);
    if (!lock) return fail(VaultOutcome::busy());
    auto stored = read_shared_record(context.vault);
    if (!stored) return fail(VaultOutcome::no_vault());
    bool had_record = stored->has_value();
    if (had_record) revoke_refresh_token(context.http, (*stored)->refresh_token);
    // Whatever the entry held, valid or not, it goes, and the other
    // applications sign out too.
    if (!delete_vault_entry(context.vault)) return fail(VaultOutcome::no_vault());
    write_signed_out_at(context.signin_dir);
    return had_record;
}

bool check_signed_out_elsewhere(const std::shared_ptr<WebView>& view, const std::string& address) {
    std::int64_t marker = read_signed_out_at(signin_dir());
    // Raised only, and by one check only: of two overlapping checks that
    // read the same new marker, one acts.
    std::int64_t seen = last_seen_signed_out_at.load();
    bool newer = false;
    while (marker > seen && !(newer = last_seen_signed_out_at.compare_exchange_weak(seen, marker))) {
    }
    if (newer) {
        signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        auto target = common::parse_url(address);
        // The reload waits for the clearing, so that the page comes back
        // without the session it had.
        std::optional<std::string> reload;
        if (target) reload = target->serialize();
        view->clear_website_data([view, reload](bool) {
            if (reload) view->load(*reload);
        });
    }
    return view->address().has_value();
}

void signin_watch_thread(std::shared_ptr<WebView> view, std::string address) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (!check_signed_out_elsewhere(view, address)) return;
    }
}

}  // namespace shared_signin
