#include "main/permission_policy.h"

#include <webkit2/webkit2.h>

#include "common/url.h"

namespace kelvo {

bool permission_allowed(std::string_view view_address, const std::optional<std::string>& allowed_host,
                        PermissionKind kind) {
    if (view_address.empty() || !allowed_host) return false;
    auto address = common::parse_url(view_address);
    if (!address || !address->host || *address->host != *allowed_host) return false;
    return kind == PermissionKind::Geolocation || kind == PermissionKind::UserMedia;
}

void enable_media_features(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!settings) return;
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

namespace {

struct PermissionPolicyData {
    std::optional<std::string> host;
};

// Always handled, and answered exactly once, so WebKit never falls back to
// asking the user.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    const auto* policy = static_cast<const PermissionPolicyData*>(data);
    GType type = G_OBJECT_TYPE(request);
    PermissionKind kind = g_type_is_a(type, webkit_geolocation_permission_request_get_type())   ? PermissionKind::Geolocation
                          : g_type_is_a(type, webkit_user_media_permission_request_get_type()) ? PermissionKind::UserMedia
                                                                                               : PermissionKind::Other;
    const char* uri = webkit_web_view_get_uri(view);
    if (permission_allowed(uri ? uri : "", policy->host, kind)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

}  // namespace

void connect_permission_policy(WebKitWebView* view, std::optional<std::string> host) {
    g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request),
                          new PermissionPolicyData{std::move(host)},
                          +[](gpointer data, GClosure*) { delete static_cast<PermissionPolicyData*>(data); },
                          GConnectFlags(0));
}

}  // namespace kelvo
