#include "main/own_page.h"

#include "build_settings.h"
#include "common/url.h"
#include "main/splash.h"
#include "webframe/window.h"

namespace kelvo {

bool is_own_panel_page(std::string_view window_label, std::string_view page_address) {
    if (window_label != "main") return false;
    auto panel = common::parse_url(DEFAULT_PANEL_URL);
    auto page = common::parse_url(page_address);
    if (!panel || !page || page->scheme != "https") return false;
    return panel->host && page->host && *panel->host == *page->host;
}

void kelvo_gate_open(webframe::Invoke&& call) {
    if (!is_own_panel_page(call.window_label, call.page_url)) {
        call.resolver.reject("gate: not the application's own page");
        return;
    }
    auto shown = call.window->show();
    if (!shown) {
        call.resolver.reject(shown.error());
        return;
    }
    call.resolver.resolve_null();
}

void kelvo_app_ready(webframe::Invoke&& call) {
    if (!is_own_panel_page(call.window_label, call.page_url)) {
        call.resolver.reject("ready: not the application's own page");
        return;
    }
    PAGE_READY.exchange(true);
    call.resolver.resolve_null();
}

}  // namespace kelvo
