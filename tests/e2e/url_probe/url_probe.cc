// Prints how common::parse_url reads addresses, for comparison with the web view's own reading.
//
// Reads one JSON string per line on standard input and writes one JSON line per address: null when it does not
// parse, otherwise its parts, serialize() as "href" and origin().
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/url.h"

namespace {

nlohmann::json describe(const common::Url& url) {
    nlohmann::json out = {
        {"scheme", url.scheme}, {"path", url.path}, {"href", url.serialize()}, {"origin", url.origin()}};
    out["host"] = url.host ? nlohmann::json(*url.host) : nlohmann::json(nullptr);
    out["port"] = url.port ? nlohmann::json(*url.port) : nlohmann::json(nullptr);
    out["query"] = url.query ? nlohmann::json(*url.query) : nlohmann::json(nullptr);
    out["fragment"] = url.fragment ? nlohmann::json(*url.fragment) : nlohmann::json(nullptr);
    return out;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        nlohmann::json text = nlohmann::json::parse(line, nullptr, false);
        if (!text.is_string()) {
            std::cerr << "url_probe: not a JSON string: " << line << "\n";
            return 2;
        }
        std::optional<common::Url> url = common::parse_url(text.get<std::string>());
        std::cout << (url ? describe(*url) : nlohmann::json(nullptr)).dump() << "\n";
    }
    return 0;
}
