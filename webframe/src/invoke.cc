/*
 * Carries a command's outcome to whoever waits for it, as one string that starts with "1" for
 * success or "0" for failure. The first answer to set the shared `answered` flag is sent and later
 * ones are dropped, so commands may race to answer. FunctionCall takes the mark off again for
 * callers that are functions.
 */
#include <exception>

#include "webframe/command.h"

namespace webframe {
namespace {

// A call answered to a function instead of a page.
struct FunctionCall final : detail::CallState {
    explicit FunctionCall(std::function<void(bool, std::string)> r) : receive(std::move(r)) {}
    ~FunctionCall() override {
        // If the last holder lets go without answering, the receiver still hears a failure. This
        // has to happen here, while `receive` still exists.
        if (!answered.exchange(true)) send("0the command ended without an answer");
    }
    void send(std::string text) override {
        bool ok = !text.empty() && text[0] == '1';
        receive(ok, text.empty() ? std::string() : text.substr(1));
    }
    std::function<void(bool, std::string)> receive;
};

}  // namespace

void Resolver::resolve_json(std::string json_text) const {
    if (!state_ || state_->answered.exchange(true)) return;
    json_text.insert(0, "1");
    state_->send(std::move(json_text));
}

void Resolver::resolve(const nlohmann::json& value) const {
    // Invalid UTF-8 in a string is replaced instead of making dump throw.
    resolve_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Resolver::reject(std::string message) const {
    if (!state_ || state_->answered.exchange(true)) return;
    message.insert(0, "0");
    state_->send(std::move(message));
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

Resolver Resolver::to_function(std::function<void(bool ok, std::string text)> receive) {
    return Resolver(std::make_shared<FunctionCall>(std::move(receive)));
}

void run_and_answer(CommandBody body, const Request& request) {
    // If the body answered before it threw, the reject below does nothing.
    try {
        answer(request.call.resolver, body(request));
    } catch (const std::exception& error) {
        request.call.resolver.reject(std::string("command failed: ") + error.what());
    } catch (...) {
        request.call.resolver.reject("command failed: unknown error");
    }
}

}  // namespace webframe
