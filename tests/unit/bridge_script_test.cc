#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/build_settings.h"
#include "main/bridge_script.h"

namespace {

// The embedded text is the reviewed source with only the maker's domain
// filled in: nothing cut off, no byte changed on the way into the program.
TEST(BridgeScript, IsTheSourceWithTheMakersDomainFilledIn) {
    std::ifstream file(KELVO_SOURCE_DIR "/scripts/bridge.js", std::ios::binary);
    ASSERT_TRUE(file);
    std::ostringstream source;
    source << file.rdbuf();
    std::string expected = source.str();
    const std::string placeholder = "@KELVO_MAKER_DOMAIN@";
    std::size_t filled = 0;
    for (auto at = expected.find(placeholder); at != std::string::npos; at = expected.find(placeholder, at)) {
        expected.replace(at, placeholder.size(), kelvo::build_settings().maker_domain);
        ++filled;
    }
    EXPECT_GE(filled, 1u);
    EXPECT_EQ(std::string(kelvo::BRIDGE_SCRIPT), expected);
}

}  // namespace
