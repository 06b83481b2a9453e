#include "signin/tasks.h"

#include <chrono>

namespace kelvo::signin {
namespace {

using shared_signin::Expected;
using shared_signin::fail;
using shared_signin::HttpFailure;
using shared_signin::VaultOutcome;

constexpr std::chrono::seconds kLockTimeout{3};

shared_signin::SigninContext context_for(const std::string& folder) {
    return {shared_signin::vault_identity(), shared_signin::signin_http_client(), folder, kLockTimeout};
}

VaultOutcome outcome_of(HttpFailure failure) {
    switch (failure) {
        case HttpFailure::Unauthorized: return VaultOutcome::refused();
        case HttpFailure::Unavailable: return VaultOutcome::text("unavailable");
        case HttpFailure::BadReply: return VaultOutcome::text("bad-reply");
    }
    return VaultOutcome::text("unavailable");
}

// Stores the redeemed session as the shared record; its access token is not kept.
Expected<void, VaultOutcome> store_session(const shared_signin::SigninContext& context,
                                           const shared_signin::ClientSession& session) {
    auto record = shared_signin::new_shared_record(session.user_id, session.refresh_token);
    if (!record) return fail(VaultOutcome::no_vault());
    if (!shared_signin::store_vault_secret(context.vault, shared_signin::shared_record_to_json(*record))) {
        return fail(VaultOutcome::no_vault());
    }
    return {};
}

// Redeems the ticket and stores the session, under the lock that the caller holds.
Expected<void, VaultOutcome> redeem_and_store(const shared_signin::SigninContext& context, const std::string& ticket) {
    auto session = shared_signin::redeem_ticket(context.http, ticket);
    if (!session) return fail(outcome_of(session.error()));
    return store_session(context, *session);
}

TaskResult report(const char* task, const Expected<void, VaultOutcome>& outcome) {
    if (!outcome) {
        shared_signin::signin_log(std::string(task) + ": " + outcome.error().word());
        return fail(outcome.error().word());
    }
    shared_signin::signin_log(std::string(task) + ": shared record written");
    return true;
}

Expected<void, VaultOutcome> mint_under_lock(const std::string& folder, const std::string& access_token) {
    auto context = context_for(folder);
    if (shared_signin::trim(access_token).empty()) return fail(VaultOutcome::text("bad-token"));
    auto lock = shared_signin::acquire_device_lock(context.signin_dir, context.lock_timeout);
    if (!lock) return fail(VaultOutcome::busy());
    auto ticket = shared_signin::mint_ticket(context.http, access_token);
    if (!ticket) return fail(outcome_of(ticket.error()));
    return redeem_and_store(context, *ticket);
}

Expected<void, VaultOutcome> adopt_under_lock(const std::string& folder, const std::string& ticket) {
    auto context = context_for(folder);
    if (shared_signin::trim(ticket).empty()) return fail(VaultOutcome::text("bad-ticket"));
    auto lock = shared_signin::acquire_device_lock(context.signin_dir, context.lock_timeout);
    if (!lock) return fail(VaultOutcome::busy());
    return redeem_and_store(context, ticket);
}

}  // namespace

// The lock is released when the inner step returns, before the line is printed.
TaskResult mint_shared_record_task(const std::string& folder, const std::string& access_token) {
    return report("mint", mint_under_lock(folder, access_token));
}

TaskResult adopt_shared_record_task(const std::string& folder, const std::string& ticket) {
    return report("adopt", adopt_under_lock(folder, ticket));
}

TaskResult forget_shared_record_task(const std::string& folder) {
    auto signed_out = shared_signin::sign_out_shared(context_for(folder));
    if (!signed_out) {
        shared_signin::signin_log("forget: " + signed_out.error().word());
        return fail(signed_out.error().word());
    }
    shared_signin::signin_log(*signed_out ? "forget: record removed" : "forget: no record");
    return *signed_out;
}

}  // namespace kelvo::signin
