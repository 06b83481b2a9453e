// What a build of the shell fixes: the panel it serves and the names derived
// from it. The values live in a small unit generated per panel (panel.cc.in),
// so every panel's executable shares all other code.
#pragma once

#include <string_view>

namespace kelvo {

struct BuildSettings {
    std::string_view panel;            // "mirvals"
    std::string_view panel_host;       // "app.kelvo.io"
    std::string_view globe_host;       // "globe.kelvo.io"
    std::string_view maker_domain;     // "kelvo.io"
    std::string_view keyring_service;  // "io.kelvo.desktop.signin"
    std::string_view shell_version;    // "1.0.0.15"
    std::string_view product_name;     // "Kelvo-mirvals"
    std::string_view version;          // "1.0.0"
    std::string_view identifier;       // "io.kelvo.desktop.mirvals"
    std::string_view internal_name;    // "kelvo_mirvals"
    std::string_view description;      // "Kelvo desktop standalone — mirvals"
    std::string_view authors;          // "Kelvo"
    std::string_view title_english;    // "Mirvals"
    std::string_view title_persian;    // the panel's Persian name
};

const BuildSettings& build_settings();

// The built-in start address of the panel: "https://" + panel host +
// "/app/" + panel + "?standalone=1&sv=" + shell version.
extern const char DEFAULT_PANEL_URL[];

}  // namespace kelvo
