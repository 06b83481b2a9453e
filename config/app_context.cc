#include "config/app_context.h"

#include <iterator>

#include "config/acl.h"
#include "config/build_settings.h"

namespace kelvo {

namespace generated {
extern const webframe::EmbeddedAsset assets[];
extern const std::size_t assets_count;
extern const unsigned char default_window_icon[];
extern const std::size_t default_window_icon_size;
}  // namespace generated

webframe::AssetStore embedded_assets() {
    return webframe::AssetStore({generated::assets, generated::assets_count});
}

webframe::Result<webframe::AppContext> build_app_context() {
    const BuildSettings& build = build_settings();
    webframe::AppConfig config;
    config.product_name = build.product_name;
    config.version = build.version;
    config.identifier = build.identifier;
    config.package = {std::string(build.product_name), std::string(build.version), std::string(build.authors),
                      std::string(build.description), std::string(build.internal_name)};
    config.bundle_icons.assign(std::begin(kBundleIcons), std::end(kBundleIcons));
    // 32 x 32 RGBA, checked when the icon is embedded.
    static_assert(sizeof(unsigned char) == 1);
    config.default_window_icon = {32, 32, generated::default_window_icon};
    config.global_api = true;
    auto table = build_access_table();
    if (!table) return std::move(table).take_error();
    return webframe::AppContext{std::move(config), embedded_assets(),
                                std::make_shared<const webframe::AccessTable>(std::move(*table))};
}

}  // namespace kelvo
