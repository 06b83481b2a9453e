// The command kit: how every command, the framework's core plugins and the
// program's own, is written.
//
// A command body is a plain function of its request:
//
//     Reply pty_write(const Request& request) {
//         auto sessions = TRY(request.state<TerminalSessions>("state"));
//         auto id = TRY(request.arg<std::uint32_t>("id"));
//         TRY(check_terminal_app(request));
//         ...
//         return nullptr;
//     }
//
// It reads its state and arguments in its documented order, one line each,
// and answers a JSON value or an error text; whoever runs it (the dispatcher,
// a plugin's table) alone answers the page and turns an escaping exception
// into "command failed: ...". A body whose answer comes later, from a worker,
// keeps the invoke record instead (see the program's dispatcher).
//
// This header pulls in the JSON library: include it only where commands are
// implemented (webframe/invoke.h is the light one).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "webframe/args.h"
#include "webframe/invoke.h"
#include "webframe/result.h"

namespace webframe {

// What a command answers with when it succeeds: a JSON value, or JSON text
// the command wrote itself (large listings, where building one JSON object
// per entry would cost more than the work).
class Answer {
public:
    Answer(nlohmann::json value) : content_(std::move(value)) {}
    Answer(std::nullptr_t) : content_(nlohmann::json(nullptr)) {}

    // `text` must be one valid JSON value; it reaches the page unchanged.
    static Answer json_text(std::string text) {
        Answer answer(nullptr);
        answer.content_ = Text{std::move(text)};
        return answer;
    }

    // The answer as JSON text (what the page receives).
    std::string text() const {
        if (auto* written = std::get_if<Text>(&content_)) return written->text;
        return std::get<nlohmann::json>(content_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // The answer as a JSON value (written text is parsed; for tests).
    nlohmann::json json() const {
        if (auto* written = std::get_if<Text>(&content_)) return nlohmann::json::parse(written->text);
        return std::get<nlohmann::json>(content_);
    }

private:
    struct Text {
        std::string text;
    };
    std::variant<nlohmann::json, Text> content_;
};

// What a command answers: a value for the page, or an error text.
using Reply = Result<Answer>;

// Answers `resolver` with `reply`.
inline void answer(const Resolver& resolver, const Reply& reply) {
    if (!reply) {
        resolver.reject(reply.error());
        return;
    }
    resolver.resolve_json(reply->text());
}

// One call as a command body sees it.
class Request {
public:
    // A program's own command: arguments are named after the call's key.
    explicit Request(const Invoke& invoke) : call(invoke), key(invoke.command) {}
    // A core plugin's command, named "plugin:{plugin}|{command}".
    Request(const Invoke& invoke, std::string_view plugin, std::string_view command)
        : call(invoke), key("plugin:" + std::string(plugin) + "|" + std::string(command)) {}

    const nlohmann::json& args() const {
        static const nlohmann::json none;
        return call.args ? *call.args : none;
    }

    // The required argument `name`, or the framework's argument text.
    template <typename T>
    Result<T> arg(std::string_view name) const {
        return read_arg<T>(args(), key, name);
    }

    // The optional argument `name` (null counts as absent).
    template <typename T>
    Result<std::optional<T>> optional_arg(std::string_view name) const {
        return read_optional_arg<T>(args(), key, name);
    }

    // The managed object of type T, read as the argument `name`, or the
    // state-not-managed text.
    template <typename T>
    Result<std::shared_ptr<T>> state(std::string_view name) const {
        if (auto object = call.state ? call.state->get<T>() : nullptr) return object;
        return make_error(StateRegistry::not_managed_text(name, call.command));
    }

    const Invoke& call;
    // The full key as argument errors name the command ("pty_write",
    // "plugin:window|title").
    const std::string key;
};

// A command body.
using CommandBody = Reply (*)(const Request&);

// Runs `body` and answers the call with its reply; an exception escaping the
// body answers "command failed: {what}".
void run_and_answer(CommandBody body, const Request& request);

template <typename Plugin>
using CommandTable = std::map<std::string_view, Reply (Plugin::*)(const Request&)>;

// Runs the command `command` of a core plugin's `table` and answers the
// call. False for a name the table does not hold.
template <typename Plugin>
bool dispatch(Plugin& plugin, const CommandTable<Plugin>& table, std::string_view command, const Invoke& call) {
    auto it = table.find(command);
    if (it == table.end()) return false;
    Request request(call, plugin.name(), command);
    Reply reply = (plugin.*(it->second))(request);
    answer(call.resolver, reply);
    return true;
}

// An error of another result type, passed on unchanged.
template <typename T, typename E>
Error error_of(const common::Expected<T, E>& result) {
    return make_error(result.error());
}

}  // namespace webframe
