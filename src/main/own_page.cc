#include "main/own_page.h"

#include "checks/panel.h"
#include "main/splash.h"
#include "webframe/window.h"

namespace kelvo {

webframe::Reply kelvo_gate_open(const webframe::Request& request) {
    const webframe::Invoke& call = request.call;
    if (!is_own_panel_page(call.window_label, call.page_url)) {
        return webframe::make_error("gate: not the application's own page");
    }
    TRY(call.window->show());
    return nullptr;
}

webframe::Reply kelvo_app_ready(const webframe::Request& request) {
    if (!is_own_panel_page(request.call.window_label, request.call.page_url)) {
        return webframe::make_error("ready: not the application's own page");
    }
    PAGE_READY.exchange(true);
    return nullptr;
}

}  // namespace kelvo
