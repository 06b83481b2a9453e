#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/app_context.h"
#include "webframe/assets.h"

namespace {

std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The asset (if any) that the scheme would serve for a request path.
std::string served_key(const webframe::AssetStore& store, std::string_view path) {
    for (const auto& key : webframe::asset_candidate_keys(path)) {
        if (store.find(key)) return key;
    }
    return "<none>";
}

TEST(AssetKeys, CandidatesFollowTheResolutionOrder) {
    EXPECT_EQ(webframe::asset_candidate_keys("/splash"),
              (std::vector<std::string>{"/splash", "/splash.html", "/splash/index.html", "/index.html"}));
    EXPECT_EQ(webframe::asset_candidate_keys(""),
              (std::vector<std::string>{"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}));
    // Only one trailing slash is dropped, and only one leading one.
    EXPECT_EQ(webframe::asset_candidate_keys("//a//").front(), "/a/");
}

TEST(AssetKeys, RequestsReachTheRightAsset) {
    auto store = kelvo::embedded_assets();
    struct Case {
        std::string_view path;
        std::string_view key;
    } cases[] = {
        {"splash.html", "/splash.html"},   {"/splash.html", "/splash.html"}, {"splash", "/splash.html"},
        {"splash/", "/splash.html"},       {"/splash/", "/splash.html"},     {"", "/index.html"},
        {"/", "/index.html"},              {"/nothing-here", "/index.html"}, {"/Icon.png", "/index.html"},
        {"/icon.png", "/icon.png"},        {"/vazirmatn.woff2", "/vazirmatn.woff2"},
        {"/spl%61sh.html", "/splash.html"}, {"/%ff", "/index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(served_key(store, c.path), c.key) << "path " << c.path;
}

TEST(AssetKeys, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(webframe::percent_decode_lossy("a%20b"), "a b");
    EXPECT_EQ(webframe::percent_decode_lossy("%d8%a7"), "\xd8\xa7");
    EXPECT_EQ(webframe::percent_decode_lossy("%ff"), "\xef\xbf\xbd");
    EXPECT_EQ(webframe::percent_decode_lossy("%zz%4"), "%zz%4");
}

TEST(AssetStore, ServesEachFileByteForByte) {
    auto store = kelvo::embedded_assets();
    ASSERT_EQ(store.entries().size(), 4u);
    for (const char* name : {"index.html", "splash.html", "icon.png", "vazirmatn.woff2"}) {
        std::string key = std::string("/") + name;
        auto bytes = store.get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, read_source_file(std::string("assets/") + name)) << key;
        // Only the compressed form is held.
        EXPECT_NE(store.find(key)->stored_size, 0u);
    }
    EXPECT_FALSE(store.get("/ICON.png"));
    EXPECT_FALSE(store.get("icon.png"));
    EXPECT_TRUE(store.csp_hashes("/splash.html").empty());
}

TEST(AssetStore, ContentTypes) {
    EXPECT_EQ(webframe::asset_content_type("/splash.html", "<!DOCTYPE html>"), "text/html");
    EXPECT_EQ(webframe::asset_content_type("/icon.png", "\x89PNG"), "image/png");
    EXPECT_EQ(webframe::asset_content_type("/vazirmatn.woff2", "wOF2"), "font/woff2");
    EXPECT_EQ(webframe::asset_content_type("/x.js", ""), "text/javascript");
}

TEST(AppContext, ProductDataFollowsTheBuildSettings) {
    auto built = kelvo::build_app_context();
    ASSERT_TRUE(built);
    auto& context = *built;
    EXPECT_EQ(context.config.product_name, "Kelvo-mirvals");
    EXPECT_EQ(context.config.version, "1.0.0");
    EXPECT_EQ(context.config.identifier, "io.kelvo.desktop.mirvals");
    EXPECT_EQ(context.config.package.description, "Kelvo desktop standalone — mirvals");
    EXPECT_EQ(context.config.package.internal_name, "kelvo_mirvals");
    EXPECT_EQ(context.config.package.authors, "Kelvo");
    EXPECT_EQ(context.config.bundle_icons,
              (std::vector<std::string>{"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"}));
    EXPECT_EQ(context.config.default_window_icon.width, 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(context.config.default_window_icon.rgba), 4096),
              read_source_file("icons/default-window-icon.rgba"));
    EXPECT_FALSE(context.config.content_security_policy);
}

}  // namespace
