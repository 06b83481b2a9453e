#include "main/window_commands.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "build_settings.h"
#include "common/os_error.h"
#include "common/process.h"
#include "main/bridge_script.h"
#include "main/script_literal.h"
#include "webframe/app.h"
#include "webframe/args.h"
#include "webframe/window.h"

namespace kelvo {
namespace {

constexpr const char* kWindowCtl = "kelvo_window_ctl";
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

const nlohmann::json& arguments_of(const webframe::Invoke& call) {
    static const nlohmann::json none;
    return call.args ? *call.args : none;
}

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

void answer(const webframe::Resolver& resolver, const webframe::Status& status) {
    if (!status) {
        resolver.reject(status.error());
        return;
    }
    resolver.resolve_null();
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
    auto panel = common::parse_url(DEFAULT_PANEL_URL);
    if (!panel) return AddressRefusal::NoPanelAddress;
    auto url = common::parse_url(address);
    if (!url) return AddressRefusal::BadAddress;
    bool on_panel_host = url->scheme == "https" && url->host && !url->host->empty() && url->host == panel->host;
    if (!on_panel_host) return AddressRefusal::ForeignHost;
    return std::move(*url);
}

std::string opened_window_init_script() {
    auto panel = common::parse_url(DEFAULT_PANEL_URL);
    std::string address = panel ? panel->serialize() : std::string(DEFAULT_PANEL_URL);
    return "window.__KL_PANEL_URL=" + js_string_literal(address) + ";\n" + BRIDGE_SCRIPT;
}

void run_kelvo_window_ctl(webframe::Invoke&& call) {
    if (!call.window) {
        call.resolver.reject(kNoCallingWindow);
        return;
    }
    const nlohmann::json& args = arguments_of(call);
    auto word = webframe::read_arg<std::string>(args, kWindowCtl, "op");
    if (!word) return call.resolver.reject(word.error());
    auto width = webframe::read_optional_arg<double>(args, kWindowCtl, "width");
    if (!width) return call.resolver.reject(width.error());
    auto height = webframe::read_optional_arg<double>(args, kWindowCtl, "height");
    if (!height) return call.resolver.reject(height.error());
    auto op = parse_window_ctl_op(*word);
    if (!op) return call.resolver.reject(kUnknownOp);
    answer(call.resolver, apply_window_op(*call.window, *op, *width, *height));
}

void run_kelvo_open_window(webframe::Invoke&& call) {
    const nlohmann::json& args = arguments_of(call);
    auto url = webframe::read_arg<std::string>(args, kOpenWindow, "url");
    if (!url) return call.resolver.reject(url.error());
    auto width = webframe::read_optional_arg<double>(args, kOpenWindow, "width");
    if (!width) return call.resolver.reject(width.error());
    auto height = webframe::read_optional_arg<double>(args, kOpenWindow, "height");
    if (!height) return call.resolver.reject(height.error());
    auto label = webframe::read_optional_arg<std::string>(args, kOpenWindow, "label");
    if (!label) return call.resolver.reject(label.error());
    auto title = webframe::read_optional_arg<std::string>(args, kOpenWindow, "title");
    if (!title) return call.resolver.reject(title.error());

    auto checked = check_panel_host_address(*url);
    if (auto* refusal = std::get_if<AddressRefusal>(&checked)) {
        return call.resolver.reject(std::string(kOpenWindow) + ": " + refusal_text(*refusal));
    }
    if (!call.window) return call.resolver.reject(kNoCallingWindow);
    webframe::Application& app = call.window->application();

    std::string window_label = reduced_window_label(*label);
    if (auto existing = app.find_window(window_label)) {
        // The window stays as it is: the new address, size and title are not applied.
        (void)existing->show();
        (void)existing->focus();
        return call.resolver.resolve_null();
    }

    LogicalSize size = clamp_window_size(*width, *height, kOpenWindowSize);
    webframe::WindowSettings settings;
    settings.label = window_label;
    settings.content = webframe::WindowContent::external(std::get<common::Url>(checked).serialize());
    settings.title = title->value_or(default_window_title());
    settings.inner_size = {size.width, size.height};
    settings.focused = true;
    settings.init_scripts = {opened_window_init_script()};
    auto created = app.create_window(std::move(settings));
    if (!created) return call.resolver.reject(created.error());
    (void)(*created)->focus();
    call.resolver.resolve_null();
}

void kelvo_open_app_window(webframe::Invoke&& call) {
    auto url = webframe::read_arg<std::string>(arguments_of(call), kOpenAppWindow, "url");
    if (!url) return call.resolver.reject(url.error());
    auto checked = check_panel_host_address(*url);
    if (auto* refusal = std::get_if<AddressRefusal>(&checked)) {
        // Only the missing panel address carries the command's name.
        if (*refusal == AddressRefusal::NoPanelAddress) {
            return call.resolver.reject(std::string(kOpenAppWindow) + ": " + refusal_text(*refusal));
        }
        return call.resolver.reject(refusal_text(*refusal));
    }
    auto executable = own_executable();
    if (!executable) return call.resolver.reject(executable.error());

    // The new shell takes the address as its start address. It inherits our
    // standard streams and environment, and outlives us; the background
    // reaper of `start_detached` keeps it from becoming a zombie should it
    // end first.
    common::Command shell;
    shell.argv = {std::move(*executable), std::get<common::Url>(checked).serialize()};
    shell.search_path = false;
    shell.input = common::Command::Input::Inherit;
    shell.output = common::Command::Output::Inherit;
    auto started = common::start_detached(shell);
    if (!started) return call.resolver.reject(started.error);
    call.resolver.resolve_null();
}

}  // namespace kelvo
