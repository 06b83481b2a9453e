// What the core plugins share (private): a command's request, its reply,
// and a dispatch from command names to member functions.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "webframe/args.h"
#include "webframe/command.h"
#include "webframe/result.h"

namespace webframe {

// What a command answers: a JSON value for the page, or an error text.
using Reply = Result<nlohmann::json>;

// One call as a command function sees it.
class Request {
public:
    Request(const Invoke& invoke, std::string_view plugin, std::string_view command)
        : call(invoke), key("plugin:" + std::string(plugin) + "|" + std::string(command)) {}

    const nlohmann::json& args() const {
        static const nlohmann::json none;
        return call.args ? *call.args : none;
    }

    template <typename T>
    Result<T> arg(std::string_view name) const {
        return read_arg<T>(args(), key, name);
    }

    template <typename T>
    Result<std::optional<T>> optional_arg(std::string_view name) const {
        return read_optional_arg<T>(args(), key, name);
    }

    const Invoke& call;
    // The full key ("plugin:window|title"), as argument errors name the command.
    const std::string key;
};

template <typename Plugin>
using CommandTable = std::map<std::string_view, Reply (Plugin::*)(const Request&)>;

// Runs the command `command` of `table` and answers the call with its reply.
// False for a name the table does not hold.
template <typename Plugin>
bool dispatch(Plugin& plugin, const CommandTable<Plugin>& table, std::string_view command, const Invoke& call) {
    auto it = table.find(command);
    if (it == table.end()) return false;
    Request request(call, plugin.name(), command);
    Reply reply = (plugin.*(it->second))(request);
    if (!reply) {
        call.resolver.reject(reply.error());
        return true;
    }
    call.resolver.resolve(*reply);
    return true;
}

// An error of another result type, passed on unchanged.
template <typename T>
Error error_of(const Result<T>& result) {
    return make_error(result.error());
}

}  // namespace webframe
