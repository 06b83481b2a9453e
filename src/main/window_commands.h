// Window control and window opening for the panel page.
//
// `kelvo_window_ctl` changes the calling window; `kelvo_open_window` opens a
// further web-view window of this process on the panel host, or brings an
// existing window of the same label forward; `kelvo_open_app_window` starts
// another, independent copy of the shell on an address of the panel host.
// Both opening commands accept only https addresses whose host is the host of
// `DEFAULT_PANEL_URL` (any port), as the address module reads them, so an
// address that a browser might read another way is refused, never opened.
// Every window change is one of the window framework's requests; nothing here
// talks to the window system itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/url.h"
#include "webframe/command.h"

namespace kelvo {

enum class WindowCtlOp { Size, Close, Front, OnTop, NotOnTop, Framed, Frameless, Maximize, Minimize, Fullscreen };

// The op word, matched exactly and case-sensitively.
std::optional<WindowCtlOp> parse_window_ctl_op(std::string_view word);

struct SizeLimits {
    double default_width, lowest_width, highest_width;
    double default_height, lowest_height, highest_height;
};
inline constexpr SizeLimits kWindowCtlSize{1280, 320, 7680, 800, 240, 4320};
inline constexpr SizeLimits kOpenWindowSize{1280, 480, 7680, 800, 360, 4320};

struct LogicalSize {
    double width;
    double height;
};

// A missing value takes the default; then a value below the lowest is
// raised to it and one above the highest cut to it. Fractions pass through.
LogicalSize clamp_window_size(std::optional<double> width, std::optional<double> height, const SizeLimits& limits);

// The label of a window that `kelvo_open_window` opens: the ASCII letters,
// digits, "-" and "_" of `requested`, in order, at most 48 of them; "kelvo-game"
// when nothing is requested or nothing is left.
std::string reduced_window_label(const std::optional<std::string>& requested);

// The title given when the page names none: the maker's word in Persian script.
std::string default_window_title();

// Why an address was refused by the panel-host check.
enum class AddressRefusal { NoPanelAddress, BadAddress, ForeignHost };

// The address, parsed, when it is https on the panel host; otherwise why not.
std::variant<common::Url, AddressRefusal> check_panel_host_address(std::string_view address);

// The initialisation script of a window opened by `kelvo_open_window`.
std::string opened_window_init_script();

// The commands. The first two run on the asynchronous runtime (their rows
// are spawned); `kelvo_open_app_window` runs on the GUI thread.
webframe::Reply kelvo_window_ctl(const webframe::Request& request);
webframe::Reply kelvo_open_window(const webframe::Request& request);
webframe::Reply kelvo_open_app_window(const webframe::Request& request);

}  // namespace kelvo
