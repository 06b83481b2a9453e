// Starting programs.
//
// Guarantees: no descriptor of ours passes to the child (all above the three
// standard ones are closed); the child starts with every signal at its
// default disposition and none blocked (an ignored SIGPIPE does not pass
// on); an argument holding a NUL byte starts nothing and fails with "nul
// byte found in provided data"; an exec failure is reported with the
// system's error text; no child is left as a zombie: `run` waits for it,
// `start_detached` has GLib reap it. Nothing here waits for any child but its
// own, so other waits for a particular pid keep their statuses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"

namespace common {

// The answer for a program argument, environment entry or path holding a NUL
// byte (a C string would silently pass a shorter, different text).
inline constexpr const char* kNulByteText = "nul byte found in provided data";

struct Command {
    std::vector<std::string> argv;          // argv[0] is the program
    bool search_path = true;                // look argv[0] up on PATH when it has no "/"
    std::optional<std::string> working_directory;
    std::vector<std::pair<std::string, std::string>> environment_overrides;  // added to ours, replacing
    bool new_session = false;               // setsid() in the child
    enum class Input { Null, Inherit };
    Input input = Input::Null;
    // Standard output and error of a `start_detached` child (`run` and
    // `run_to_end` capture them; `run_attached` always inherits them).
    enum class Output { Inherit, Null };
    Output output = Output::Inherit;
};

struct Finished {
    int exit_code = -1;        // -1 when ended by a signal
    int signal = 0;
    std::string output;        // standard output, as bytes
    std::string errors;        // standard error, as bytes
};


// Runs the command with output captured and waits for it, at most `limit`
// (then the child is killed and the outcome says "timed out").
Expected<Finished> run(const Command& command, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs the command with output captured and waits for it however long it
// takes (for peers whose interface sets no time limit).
Expected<Finished> run_to_end(const Command& command);

// Runs the command with its standard output and error shared with ours (its
// input as `command.input` says) and waits for it without a time limit;
// `output` and `errors` of the answer stay empty. For programs that talk to
// the user themselves (an authentication dialog, a service manager).
Expected<Finished> run_attached(const Command& command);

// `base` ("NAME=value" texts) with `overrides` added at the end in their
// order, each replacing every entry of `base` of the same name.
std::vector<std::string> merge_environment(std::vector<std::string> base,
                                           const std::vector<std::pair<std::string, std::string>>& overrides);

// The environment a child gets: ours, merged with `overrides` as
// merge_environment does.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& overrides);

// The null-ended array of C strings that exec and posix_spawn take for an
// argument vector or an environment, pointing into `texts` (which must stay
// unchanged while the array is used).
std::vector<char*> c_string_array(std::vector<std::string>& texts);

// Starts the command without waiting for it, with standard output and error
// inherited or discarded as `output` says. The child is reaped by a GLib
// child watch on the default main context (the GUI thread's loop in the
// shell), so it is reaped once that context runs after the child has ended;
// it costs no thread. May be called from any thread.
Expected<pid_t> start_detached(const Command& command);

}  // namespace common
