// What the sign-in tasks and switches decide before they reach the keyring,
// the lock or the network.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "main/signin_switches.h"
#include "signin/tasks.h"

namespace {

namespace fs = std::filesystem;

TEST(SigninSwitches, OnlyWholeSwitchesCount) {
    EXPECT_EQ(kelvo::run_signin_switches({"kelvo-mirvals"}), std::nullopt);
    EXPECT_EQ(kelvo::run_signin_switches({"kelvo-mirvals", "--kelvo-signout=1", "--kelvo-signin-state=yes"}),
              std::nullopt);
    EXPECT_EQ(kelvo::run_signin_switches({"kelvo-mirvals", "--KELVO-SIGNOUT", " --kelvo-signout"}), std::nullopt);
}

TEST(SigninTasks, BlankTokensAndTicketsFailBeforeTheLock) {
    std::string pattern = (fs::temp_directory_path() / "signin-tasks-XXXXXX").string();
    std::string folder = mkdtemp(pattern.data());
    // A lock held by someone else would make any task that waits for it busy.
    std::ofstream(folder + "/device.lock") << "1\n";
    auto start = std::chrono::steady_clock::now();
    auto minted = kelvo::signin::mint_shared_record_task(folder, " \t\n");
    auto adopted = kelvo::signin::adopt_shared_record_task(folder, "\u3000");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(minted);
    EXPECT_EQ(minted.error(), "bad-token");
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error(), "bad-ticket");
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_TRUE(fs::exists(folder + "/device.lock"));
    fs::remove_all(folder);
}

}  // namespace
