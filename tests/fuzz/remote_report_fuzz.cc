// The remote-desktop engine's report as the information command reads it:
// whatever the engine prints, the reply is an object with `installed` true,
// `id` null unless `service` is the boolean true, and it can be sent.
// fuzz-link: kelvo_remote kelvo_panel_unit
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "remote/engine.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The engine's output reaches the report as lossy UTF-8, as the engine run gives it.
    std::string output = common::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    nlohmann::json report = kelvo::remote::engine_report(output);
    require(report.is_object());
    require(report.at("installed") == true);
    auto service = report.find("service");
    bool running = service != report.end() && *service == true;
    if (!running) require(report.at("id").is_null());
    report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
