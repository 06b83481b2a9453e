// The main window's web view: media capture switched on, and the rule for
// WebKit's permission requests: location and camera/microphone are granted
// while the view shows a page of the panel host; everything else is refused,
// without asking the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace kelvo {

enum class PermissionKind { Geolocation, UserMedia, Other };

// The decision for one request, from the view's current address and the
// allowed host (none: everything is refused). Only the host is compared.
bool permission_allowed(std::string_view view_address, const std::optional<std::string>& allowed_host,
                        PermissionKind kind);

void enable_media_features(WebKitWebView* view);
void connect_permission_policy(WebKitWebView* view, std::optional<std::string> host);

}  // namespace kelvo
