#include "main/window_commands.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "checks/panel.h"
#include "config/build_settings.h"
#include "common/os_error.h"
#include "common/process.h"
#include "main/bridge_script.h"
#include "main/script_literal.h"
#include "webframe/app.h"
#include "webframe/command.h"
#include "webframe/window.h"

namespace kelvo {
namespace {

constexpr const char* kOpenWindow = "kelvo_open_window";
constexpr const char* kOpenAppWindow = "kelvo_open_app_window";
constexpr const char* kUnknownOp = "kelvo_window_ctl: unknown op";
constexpr const char* kNoCallingWindow = "the call came from no window";
constexpr const char* kDefaultLabel = "kelvo-game";
constexpr std::size_t kLongestLabel = 48;

struct OpWord {
    std::string_view word;
    WindowCtlOp op;
};

constexpr std::array<OpWord, 10> kOpWords{{
    {"size", WindowCtlOp::Size},
    {"close", WindowCtlOp::Close},
    {"front", WindowCtlOp::Front},
    {"ontop", WindowCtlOp::OnTop},
    {"notontop", WindowCtlOp::NotOnTop},
    {"framed", WindowCtlOp::Framed},
    {"frameless", WindowCtlOp::Frameless},
    {"maximize", WindowCtlOp::Maximize},
    {"minimize", WindowCtlOp::Minimize},
    {"fullscreen", WindowCtlOp::Fullscreen},
}};

// Raises a value below `lowest` (or a NaN, which no JSON number can be) to it,
// then cuts a value above `highest`.
double clamp_dimension(double value, double lowest, double highest) {
    if (!(value >= lowest)) value = lowest;
    if (value > highest) value = highest;
    return value;
}

// One op on the calling window; the answer is the failure the op table says
// counts, or success.
webframe::Status apply_window_op(webframe::Window& window, WindowCtlOp op, std::optional<double> width,
                                 std::optional<double> height) {
    switch (op) {
        case WindowCtlOp::Size: {
            // Full screen and maximised windows ignore a size request, so they are left first.
            (void)window.set_fullscreen(false);
            (void)window.unmaximize();
            LogicalSize size = clamp_window_size(width, height, kWindowCtlSize);
            if (auto resized = window.set_inner_size({size.width, size.height}); !resized) return resized;
            (void)window.center();
            return {};
        }
        case WindowCtlOp::Close: return window.close();
        case WindowCtlOp::Front: (void)window.show(); return window.focus();
        case WindowCtlOp::OnTop: return window.set_always_on_top(true);
        case WindowCtlOp::NotOnTop: return window.set_always_on_top(false);
        case WindowCtlOp::Framed: return window.set_decorations(true);
        case WindowCtlOp::Frameless: return window.set_decorations(false);
        case WindowCtlOp::Maximize: return window.maximize();
        case WindowCtlOp::Minimize: return window.minimize();
        case WindowCtlOp::Fullscreen: return window.set_fullscreen(true);
    }
    return {};
}

const char* refusal_text(AddressRefusal refusal) {
    switch (refusal) {
        case AddressRefusal::NoPanelAddress: return "no panel address";
        case AddressRefusal::BadAddress: return "bad address";
        case AddressRefusal::ForeignHost: return "foreign host refused";
    }
    return "bad address";
}

// The running program's own executable, as the kernel names it.
webframe::Result<std::string> own_executable() {
    std::string path(PATH_MAX, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return webframe::make_error(common::os_error_text(errno));
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::optional<WindowCtlOp> parse_window_ctl_op(std::string_view word) {
    for (const auto& entry : kOpWords) {
        if (entry.word == word) return entry.op;
    }
    return std::nullopt;
}

LogicalSize clamp_window_size(std::optional<double> width, std::optional<double> height, const SizeLimits& limits) {
    return {clamp_dimension(width.value_or(limits.default_width), limits.lowest_width, limits.highest_width),
            clamp_dimension(height.value_or(limits.default_height), limits.lowest_height, limits.highest_height)};
}

std::string reduced_window_label(const std::optional<std::string>& requested) {
    std::string label;
    for (char c : requested.value_or("")) {
        if (label.size() == kLongestLabel) break;
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (kept) label.push_back(c);
    }
    return label.empty() ? kDefaultLabel : label;
}

std::string default_window_title() { return "کلوو"; }

std::variant<common::Url, AddressRefusal> check_panel_host_address(std::string_view address) {
    const auto& panel = panel_address();
    if (!panel) return AddressRefusal::NoPanelAddress;
    auto url = common::parse_url(address);
    if (!url) return AddressRefusal::BadAddress;
    bool on_panel_host = url->scheme == "https" && !url->host.value_or("").empty() && same_host(*url, *panel);
    if (!on_panel_host) return AddressRefusal::ForeignHost;
    return std::move(*url);
}

std::string opened_window_init_script() {
    const auto& panel = panel_address();
    std::string address = panel ? panel->serialize() : std::string(DEFAULT_PANEL_URL);
    return "window.__KL_PANEL_URL=" + js_string_literal(address) + ";\n" + BRIDGE_SCRIPT;
}

webframe::Reply kelvo_window_ctl(const webframe::Request& request) {
    if (!request.call.window) return webframe::make_error(kNoCallingWindow);
    auto word = TRY(request.arg<std::string>("op"));
    auto width = TRY(request.optional_arg<double>("width"));
    auto height = TRY(request.optional_arg<double>("height"));
    auto op = parse_window_ctl_op(word);
    if (!op) return webframe::make_error(kUnknownOp);
    TRY(apply_window_op(*request.call.window, *op, width, height));
    return nullptr;
}

webframe::Reply kelvo_open_window(const webframe::Request& request) {
    auto url = TRY(request.arg<std::string>("url"));
    auto width = TRY(request.optional_arg<double>("width"));
    auto height = TRY(request.optional_arg<double>("height"));
    auto label = TRY(request.optional_arg<std::string>("label"));
    auto title = TRY(request.optional_arg<std::string>("title"));

    auto checked = check_panel_host_address(url);
    if (auto* refusal = std::get_if<AddressRefusal>(&checked)) {
        return webframe::make_error(std::string(kOpenWindow) + ": " + refusal_text(*refusal));
    }
    if (!request.call.window) return webframe::make_error(kNoCallingWindow);
    webframe::Application& app = request.call.window->application();

    std::string window_label = reduced_window_label(label);
    if (auto existing = app.find_window(window_label)) {
        // The window stays as it is: the new address, size and title are not applied.
        (void)existing->show();
        (void)existing->focus();
        return nullptr;
    }

    LogicalSize size = clamp_window_size(width, height, kOpenWindowSize);
    webframe::WindowSettings settings;
    settings.label = window_label;
    settings.content = webframe::WindowContent::external(std::get<common::Url>(checked).serialize());
    settings.title = title.value_or(default_window_title());
    settings.inner_size = {size.width, size.height};
    settings.focused = true;
    settings.init_scripts = {opened_window_init_script()};
    auto created = TRY(app.create_window(std::move(settings)));
    (void)created->focus();
    return nullptr;
}

webframe::Reply kelvo_open_app_window(const webframe::Request& request) {
    auto url = TRY(request.arg<std::string>("url"));
    auto checked = check_panel_host_address(url);
    if (auto* refusal = std::get_if<AddressRefusal>(&checked)) {
        // Only the missing panel address carries the command's name.
        if (*refusal == AddressRefusal::NoPanelAddress) {
            return webframe::make_error(std::string(kOpenAppWindow) + ": " + refusal_text(*refusal));
        }
        return webframe::make_error(refusal_text(*refusal));
    }
    auto executable = TRY(own_executable());

    // The new shell takes the address as its start address. It inherits our
    // standard streams and environment, and outlives us; the background
    // reaper of `start_detached` keeps it from becoming a zombie should it
    // end first.
    common::Command shell;
    shell.argv = {std::move(executable), std::get<common::Url>(checked).serialize()};
    shell.search_path = false;
    shell.input = common::Command::Input::Inherit;
    shell.output = common::Command::Output::Inherit;
    TRY(common::start_detached(shell));
    return nullptr;
}

}  // namespace kelvo
