// Starting programs.
//
// Guarantees: no descriptor of ours passes to the child (all above the three
// standard ones are closed); the child starts with every signal at its
// default disposition and none blocked (an ignored SIGPIPE does not pass
// on); an argument holding a NUL byte starts nothing and fails with "nul
// byte found in provided data"; an exec failure is reported with the
// system's error text; no child is left as a zombie: `run` waits for it,
// `start_detached` reaps it in the background.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace common {

struct Command {
    std::vector<std::string> argv;          // argv[0] is the program
    bool search_path = true;                // look argv[0] up on PATH when it has no "/"
    std::optional<std::string> working_directory;
    std::vector<std::pair<std::string, std::string>> environment_overrides;  // added to ours, replacing
    bool new_session = false;               // setsid() in the child
    enum class Input { Null, Inherit };
    Input input = Input::Null;
    // Standard output and error of a `start_detached` child (`run` always
    // captures them).
    enum class Output { Inherit, Null };
    Output output = Output::Inherit;
};

struct Finished {
    int exit_code = -1;        // -1 when ended by a signal
    int signal = 0;
    std::string output;        // standard output, as bytes
    std::string errors;        // standard error, as bytes
};

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::string error;  // set when value is empty
    explicit operator bool() const { return value.has_value(); }
};

// Runs the command with output captured and waits for it, at most `limit`
// (then the child is killed and the outcome says "timed out").
Outcome<Finished> run(const Command& command, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Starts the command without waiting for it, with standard output and error
// inherited or discarded as `output` says; the child is reaped when it ends.
Outcome<pid_t> start_detached(const Command& command);

}  // namespace common
