#include "main/signin_switches.h"

#include <algorithm>
#include <cstdio>

#include "shared_signin/shared_signin.h"

namespace kelvo {
namespace {

bool has_switch(const std::vector<std::string>& arguments, const char* name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

void print_line(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

}  // namespace

std::optional<int> run_signin_switches(const std::vector<std::string>& arguments) {
    bool state = has_switch(arguments, "--kelvo-signin-state");
    bool sign_out = has_switch(arguments, "--kelvo-signout");
    if (!state && !sign_out) return std::nullopt;
    auto context = shared_signin::signin_context();
    if (state) {
        // A keyring that cannot be read counts as signed out.
        auto stored = shared_signin::read_shared_record(context.vault);
        bool signed_in = stored && stored->has_value();
        print_line(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out"));
        return 0;
    }
    auto signed_out = shared_signin::sign_out_shared(context);
    if (!signed_out) {
        print_line(stderr, "shared sign-in: sign-out failed (" + signed_out.error().word() + ")");
        return 2;
    }
    print_line(stdout,
               std::string("shared sign-in: signed out (") + (*signed_out ? "record removed" : "no record") + ")");
    return 0;
}

}  // namespace kelvo
