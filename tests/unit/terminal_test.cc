// The terminal subsystem on real pseudo-terminals and real shells.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "terminal/commands.h"
#include "terminal/input.h"
#include "terminal/reader.h"
#include "terminal/sessions.h"
#include "terminal/shells.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvo::terminal::Environment;

// ---------------------------------------------------------------- events

// Records what readers send and lets a test wait for it.
class Recorder final : public webframe::EventSink {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    // The sink is called on a reader thread while the test thread waits. The lock is released
    // before notifying, so a woken waiter can take it at once. The payload is parsed here, which
    // throws on malformed JSON, so every stored event held valid JSON.
    void send(std::string_view event, std::string payload_json) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), nlohmann::json::parse(payload_json)});
        }
        changed_.notify_all();
    }

    // Answers a copy, so a test can walk through it while a reader is still appending.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The joined "pty-data" text of one session.
    std::string output(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        return output_locked(id);
    }

    // The predicate looks at the joined text, so a needle spread over several events is found, and
    // one that arrived before the call succeeds at once. The answer is false when the limit
    // passes.
    bool wait_for_output(std::uint32_t id, const std::string& needle, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return output_locked(id).find(needle) != std::string::npos; });
    }

    bool wait_for_exit(std::uint32_t id, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return exits_locked(id) > 0; });
    }

    // Counts data and exit events of all sessions together, so it suits a recorder that serves a
    // single reader.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }

    int exits(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        return exits_locked(id);
    }

private:
    // The "_locked" helpers expect the caller to hold mutex_. The wait predicates must use these
    // and not output() or exits(): std::mutex is not recursive, so locking it again on the same
    // thread is not allowed.
    std::string output_locked(std::uint32_t id) const {
        std::string text;
        for (const auto& e : events_) {
            if (e.name == "pty-data" && e.payload["id"] == id) text += e.payload["data"].get<std::string>();
        }
        return text;
    }
    int exits_locked(std::uint32_t id) const {
        int count = 0;
        for (const auto& e : events_) count += e.name == "pty-exit" && e.payload["id"] == id;
        return count;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// ---------------------------------------------------------------- UTF-8 carry

TEST(TerminalOutput, OnlyACutOffCharacterAtTheVeryEndWaits) {
    // "ready" is the number of leading bytes that can be decoded now; the rest has to wait for the
    // next read. In "a\xE2\x82" the lead byte E2 announces three bytes but two are there, so only
    // the "a" is ready and the answer is 1.
    struct Case {
        std::string bytes;
        std::size_t ready;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xC3\xA9", 3},         // complete two-byte character
        {"a\xC3", 1},             // 1 of 2
        {"a\xE2", 1},             // 1 of 3
        {"a\xE2\x82", 1},         // 2 of 3
        {"\xE2\x82\xAC", 3},      // complete
        {"\xF0\x9F\x98", 0},      // 3 of 4
        {"x\xF0", 1},             // 1 of 4
        {"\xFF\xE2\x82", 1},      // invalid byte earlier: the cut-off end still waits
        {"\xE2\x28\xE2\x82", 2},  // invalid sequence earlier, then a cut-off one
        {"a\xFF", 2},             // never valid: ready, becomes U+FFFD
        {"a\xC0", 2},             // overlong lead
        {"a\xE0\x80", 3},         // overlong second byte
        {"a\xED\xA0", 3},         // a surrogate's start
        {"a\xF4\x90", 3},         // above U+10FFFF
        {"a\xF5", 2},
        {"a\x80", 2},          // lone continuation byte
        {"a\x80\x80\x80", 4},  // continuations with no lead in reach
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvo::terminal::ready_prefix_length(c.bytes), c.ready) << testing::PrintToString(c.bytes);
    }
}

TEST(TerminalOutput, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(kelvo::terminal::decode_output("x\xFFy"), "x\xEF\xBF\xBDy");
    // E2 needs a continuation byte and 0x28 is not one, so only E2 is replaced and the "("
    // survives. Swallowing both would lose a valid character.
    EXPECT_EQ(kelvo::terminal::decode_output("\xE2\x28"), "\xEF\xBF\xBD(");
    EXPECT_EQ(kelvo::terminal::decode_output("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(TerminalOutput, PayloadsAreJsonThatReadsBackToTheText) {
    std::string every_ascii;
    // The counter is an int because a signed char could never reach 0x80. NUL is left to the
    // "a\0b" text below, whose explicit length keeps the literal from ending at the NUL.
    for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
    for (std::string text :
         {std::string(), every_ascii, std::string("a\0b", 3), std::string("\xE2\x82\xAC \"q\" \\ \x1b[0m")}) {
        // 4294967295 is the largest 32-bit id; written through a signed type it would read back as
        // -1.
        std::string payload = kelvo::terminal::pty_data_payload(4294967295u, text);
        auto parsed = nlohmann::json::parse(payload);
        EXPECT_EQ(parsed["data"], text);
        EXPECT_EQ(parsed["id"], 4294967295u);
        // The order is checked on the raw payload, because the parsed object sorts its keys itself
        // and would hide a difference.
        EXPECT_LT(payload.find("\"data\""), payload.find("\"id\""));  // keys in ascending order
    }
    EXPECT_EQ(kelvo::terminal::pty_exit_payload(7), "{\"id\":7}");
}

// ---------------------------------------------------------------- the reader on a real terminal

struct ReaderFixture {
    // The test writes to the "terminal" end, in the place of a shell, and the reader thread reads
    // from a duplicate of the "controller" end.
    kelvo::terminal::PtyPair pair;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::thread reader;

    // Raw mode is set before the thread starts: it turns off the terminal's output processing, so
    // the reader gets exactly the bytes that write() is given.
    explicit ReaderFixture(std::uint32_t id = 9) {
        auto opened = kelvo::terminal::open_pty({24, 80});
        EXPECT_TRUE(opened.ok());
        pair = std::move(*opened);
        termios raw{};
        tcgetattr(pair.terminal.get(), &raw);
        cfmakeraw(&raw);
        tcsetattr(pair.terminal.get(), TCSANOW, &raw);
        auto copy = pair.controller.duplicate();
        reader = std::thread(kelvo::terminal::pty_reader_loop, recorder, std::move(*copy), id);
    }
    void write(std::string_view bytes) {
        ASSERT_EQ(::write(pair.terminal.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The terminal end must close before the join. The reader loop finishes when the last
    // descriptor of that end is gone, so joining first would wait forever.
    void end() {
        pair.terminal.reset();
        reader.join();
    }
    ~ReaderFixture() {
        // A failed ASSERT leaves the test early with the thread still running, and destroying a
        // joinable std::thread terminates the program. After an explicit end() the thread is no
        // longer joinable, so nothing is done twice.
        if (reader.joinable()) end();
    }
};

TEST(TerminalReader, ACharacterSplitBetweenReadsArrivesWholeInTheLaterEvent) {
    // In the first case the read "a\xE2" yields the event "a" and holds E2 back; the next read
    // brings 82 AC "b", and the second event starts with the whole three-byte character.
    struct Case {
        std::string first, second;
        std::vector<std::string> texts;
    } cases[] = {
        {"a\xE2",
         "\x82\xAC"
         "b",
         {"a",
          "\xE2\x82\xAC"
          "b"}},
        {"\xE2", "\x82\xAC", {"", "\xE2\x82\xAC"}},                  // nothing before it: an empty first event
        {"\xFF\xE2\x82", "\xAC", {"\xEF\xBF\xBD", "\xE2\x82\xAC"}},  // an invalid byte earlier in the read
        {"x\xFFy", "\xF0\x9F\x98\x80", {"x\xEF\xBF\xBDy", "\xF0\x9F\x98\x80"}},
    };
    for (const auto& c : cases) {
        ReaderFixture fixture;
        fixture.write(c.first);
        // Waiting here keeps the two writes in separate reads; without it they could merge into
        // one event. It also relies on an event being sent for a read that has nothing ready, as
        // in the "\xE2" case.
        ASSERT_TRUE(fixture.recorder->wait_for_events(1));
        fixture.write(c.second);
        ASSERT_TRUE(fixture.recorder->wait_for_events(2));
        fixture.end();
        auto events = fixture.recorder->events();
        // Two data events and the exit.
        ASSERT_EQ(events.size(), 3u) << testing::PrintToString(c.first);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(events[i].name, "pty-data");
            EXPECT_EQ(events[i].payload["data"], c.texts[i]) << testing::PrintToString(c.first) << " event " << i;
        }
        EXPECT_EQ(events[2].name, "pty-exit");
        EXPECT_EQ(events[2].payload, nlohmann::json({{"id", 9}}));
    }
}

TEST(TerminalReader, ACharacterCutOffByTheEndOfOutputIsDropped) {
    ReaderFixture fixture;
    // E2 82 is two bytes of a three-byte character whose last byte never comes. The two are
    // neither sent as a replacement character nor given an event of their own.
    fixture.write("ok\xE2\x82");
    ASSERT_TRUE(fixture.recorder->wait_for_events(1));
    fixture.end();
    auto events = fixture.recorder->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["data"], "ok");
    EXPECT_EQ(events[1].name, "pty-exit");
}

// Much more than one read, with multi-byte characters that reads cut at
// every position: the texts join up to the output, in order.
TEST(TerminalReader, LongOutputArrivesCompleteAndInOrder) {
    std::string output;
    // Each round adds a number and characters of two, three and four bytes. The numbers grow in
    // length, which shifts the characters against the read boundaries. There is no line feed in
    // the text, so a terminal that is not raw has none to turn into CR LF.
    for (int i = 0; output.size() < 300000; ++i) output += std::to_string(i) + " \xCE\xB1\xE2\x82\xAC\xF0\x9F\x98\x80 ";
    fs::path file = fs::path(testing::TempDir()) / ("terminal-long-output-" + std::to_string(getpid()));
    std::ofstream(file, std::ios::binary) << output;

    auto recorder = std::make_shared<Recorder>();
    auto pair = kelvo::terminal::open_pty({24, 80});
    ASSERT_TRUE(pair.ok());
    auto child =
        kelvo::terminal::start_on_terminal({"/bin/cat", {file.string()}, kelvo::terminal::current_environment(), {}}, pair->terminal);
    ASSERT_TRUE(child.ok()) << child.error();
    // The child has its own descriptor of the terminal end. Unless this one is closed too, the
    // reader would see no end after cat exits, and the join below would hang.
    pair->terminal.reset();
    auto reader = pair->controller.duplicate();
    std::thread thread(kelvo::terminal::pty_reader_loop, recorder, std::move(*reader), 3);
    thread.join();

    auto events = recorder->events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(recorder->output(3), output);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        // A character of at most four bytes can leave three bytes over from the previous read,
        // which go in front of a full buffer. The loop stops short of the last event, since
        // "pty-exit" has no "data".
        EXPECT_LE(events[i].payload["data"].get<std::string>().size(), kelvo::terminal::kReadBufferSize + 3);
    }
    EXPECT_EQ(events.back().name, "pty-exit");
    EXPECT_EQ(recorder->exits(3), 1);
    fs::remove(file);
}

TEST(TerminalStart, AProgramThatCannotBeStartedFailsWithTheSystemText) {
    auto pair = kelvo::terminal::open_pty({24, 80});
    ASSERT_TRUE(pair.ok());
    auto missing = kelvo::terminal::start_on_terminal({"/nonexistent/shell", {}, {}, {}}, pair->terminal);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // Length 9 covers "/bin/sh" (7), the NUL and the "x". Cut at the NUL, the path would name a
    // real shell and start it, so the error shows that the whole string is checked.
    auto nul = kelvo::terminal::start_on_terminal({std::string("/bin/sh\0x", 9), {}, {}, {}}, pair->terminal);
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), "nul byte found in provided data");
}

// ---------------------------------------------------------------- input

TEST(TerminalInput, AFullTerminalNeverBlocksTheWriterAndLosesNothing) {
    auto pair = kelvo::terminal::open_pty({24, 80});
    ASSERT_TRUE(pair.ok());
    termios raw{};
    tcgetattr(pair->terminal.get(), &raw);
    // Outside raw mode the terminal would collect input into lines, limit their length and act on
    // control characters, and the byte-for-byte comparison at the end could not hold.
    cfmakeraw(&raw);
    tcsetattr(pair->terminal.get(), TCSANOW, &raw);
    auto controller = pair->controller.duplicate();
    ASSERT_TRUE(controller.ok());
    auto input = std::make_shared<kelvo::terminal::TerminalInput>(std::move(*controller));

    // Nobody reads the terminal side yet: most of this must wait.
    std::string sent;
    // Three MiB is far more than the kernel buffers for a terminal. Counting numbers make a lost,
    // repeated or reordered piece show up in the comparison.
    for (int i = 0; sent.size() < 3 * 1024 * 1024; ++i) sent += std::to_string(i) + ",";
    auto started = std::chrono::steady_clock::now();
    // Success means accepted, not delivered: what the terminal could not take yet is counted by
    // pending().
    ASSERT_TRUE(input->write(sent).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_GT(input->pending(), 0u);

    // With input already waiting, another kMaxPendingInput bytes go over the limit. The refusal
    // must be total: none of the "x" bytes is added to "sent", so even a partly accepted write
    // would fail the comparison below. The short write after it shows that a refusal does not
    // close the input.
    auto refused = input->write(std::string(kelvo::terminal::kMaxPendingInput, 'x'));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Resource temporarily unavailable (os error 11)");
    ASSERT_TRUE(input->write(std::string("tail\0end", 8)).ok());
    sent += std::string("tail\0end", 8);

    std::string received;
    char buffer[65536];
    while (received.size() < sent.size()) {
        // Each read makes room in the terminal, and the waiting bytes have to follow without
        // another call to write(). If they did not, this blocking read would never return.
        ssize_t n = read(pair->terminal.get(), buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
    }
    // Compared through EXPECT_TRUE so that a failure prints two sizes and not megabytes of text.
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size() << " bytes";
    EXPECT_EQ(input->pending(), 0u);
}

// ---------------------------------------------------------------- sessions with real shells

class TerminalSessionTest : public testing::Test {
protected:
    void SetUp() override {
        home_ = fs::path(testing::TempDir()) / ("terminal-home-" + std::to_string(getpid()));
        fs::create_directories(home_);
        // The folder test compares with `pwd -P`, which resolves symbolic links, so home_ must be
        // resolved as well. fs::canonical needs an existing path, hence the order.
        home_ = fs::canonical(home_);
    }
    void TearDown() override {
        std::vector<std::uint32_t> ids;
        {
            // Only the ids are gathered under the lock. Killing a session takes it out of this
            // map, which must not happen while the loop walks it.
            std::lock_guard lock(sessions_.mutex);
            for (const auto& [id, session] : sessions_.sessions) ids.push_back(id);
        }
        for (auto id : ids) kelvo::terminal::kill_pty_session(sessions_, id);
        // Gives the readers time to finish before the home folder is removed. The result is
        // ignored, as this is only cleaning up.
        for (auto id : ids) recorder_->wait_for_exit(id, 3s);
        fs::remove_all(home_);
    }

    // The test's own environment without "SHELL", with this HOME and TERM=dumb.
    Environment environment() const {
        Environment out;
        for (const auto& entry : kelvo::terminal::current_environment()) {
            if (entry.starts_with("SHELL=") || entry.starts_with("HOME=") || entry.starts_with("TERM=")) continue;
            out.push_back(entry);
        }
        out.push_back("HOME=" + home_.string());
        // A value the shell must not end up with: the environment test expects "xterm-256color",
        // which shows that starting a session replaces an inherited TERM.
        out.push_back("TERM=dumb");
        return out;
    }

    kelvo::terminal::SpawnReply spawn(kelvo::terminal::SpawnRequest request) {
        auto reply = kelvo::terminal::spawn_pty_session(sessions_, request, environment());
        EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
        return reply.ok() ? *reply : kelvo::terminal::SpawnReply{};
    }

    kelvo::terminal::SpawnReply spawn_sh(std::optional<std::string> cwd = std::nullopt) {
        return spawn({"/bin/sh", std::move(cwd), std::nullopt, std::nullopt});
    }

    void type(std::uint32_t id, const std::string& line) {
        // A carriage return is what the Enter key sends; in its normal mode the terminal turns it
        // into the line feed that ends the line.
        auto written = kelvo::terminal::write_pty_session(sessions_, id, line + "\r");
        ASSERT_TRUE(written.ok()) << written.error();
    }

    // Runs `command` and answers what it printed between two markers.
    // The markers are split in the typed line so that its echo never matches.
    std::string run(std::uint32_t id, const std::string& command) {
        // For mark 1 the typed line contains printf '<<%s>>' 1, so its echo has no "<<1>>"; that
        // text appears only when the shell runs the line. A new number for each call keeps markers
        // of earlier commands from matching.
        std::string begin = "<<" + std::to_string(++marks_) + ">>";
        std::string end = "<</" + std::to_string(marks_) + ">>";
        type(id, "printf '<<%s>>' " + std::to_string(marks_) + "; " + command + "; printf '<</%s>>' " +
                     std::to_string(marks_));
        EXPECT_TRUE(recorder_->wait_for_output(id, end)) << "output so far: " << recorder_->output(id);
        std::string all = recorder_->output(id);
        std::size_t from = all.rfind(begin);
        std::size_t to = all.rfind(end);
        // Also reached when the wait above timed out; the empty answer then fails the caller's
        // comparison too, unless it expected no output.
        if (from == std::string::npos || to == std::string::npos || to < from) return {};
        std::string between = all.substr(from + begin.size(), to - from - begin.size());
        while (!between.empty() && (between.back() == '\n' || between.back() == '\r')) between.pop_back();
        while (!between.empty() && (between.front() == '\n' || between.front() == '\r')) between.erase(0, 1);
        return between;
    }

    pid_t pid_of(std::uint32_t id) {
        std::lock_guard lock(sessions_.mutex);
        auto found = sessions_.sessions.find(id);
        return found == sessions_.sessions.end() ? -1 : found->second.child.pid();
    }

    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    // Declared after recorder_, because its initializer copies that pointer. Every session gets
    // the same recorder, and the copy held by the callback means the recorder does not depend on
    // the fixture's own pointer.
    kelvo::terminal::TerminalSessions sessions_{[recorder = recorder_] { return recorder; }};
    fs::path home_;
    int marks_ = 0;
};

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 when the pid is gone.
char process_state(pid_t pid) {
    // Read with plain calls: the process may vanish while it is read.
    std::string text(4096, '\0');
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : read(fd, text.data(), text.size());
    if (fd >= 0) close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // The line looks like "123 (sh) S 1 ...". The program name may itself contain spaces and
    // parentheses, so the last ")" is the reliable mark, and the state stands two characters after
    // it.
    std::size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

TEST_F(TerminalSessionTest, IdsStartAtOneAndAreNeverGivenOutAgain) {
    EXPECT_EQ(spawn_sh().id, 1u);
    EXPECT_EQ(spawn_sh().id, 2u);
    kelvo::terminal::kill_pty_session(sessions_, 1);
    // Id 1 is free again after the kill, yet the next session gets 3. Each test has its own
    // sessions_, so counting restarts at 1, which other tests use when they address session 1
    // directly.
    EXPECT_EQ(spawn_sh().id, 3u);
    EXPECT_EQ(spawn_sh().id, 4u);
}

TEST_F(TerminalSessionTest, UnknownIds) {
    spawn_sh();
    auto written = kelvo::terminal::write_pty_session(sessions_, 77, "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "no such terminal");
    auto resized = kelvo::terminal::resize_pty_session(sessions_, 0, 80, 24);
    ASSERT_FALSE(resized.ok());
    EXPECT_EQ(resized.error(), "no such terminal");
    kelvo::terminal::kill_pty_session(sessions_, 77);  // no error, and nothing else ends
    EXPECT_EQ(run(1, "echo alive"), "alive");
}

TEST_F(TerminalSessionTest, TheShellSeesTheTerminalEnvironment) {
    auto reply = spawn_sh();
    EXPECT_EQ(reply.shell, "/bin/sh");
    EXPECT_EQ(run(reply.id, "echo \"$TERM|$COLORTERM|$TERM_PROGRAM\""), "xterm-256color|truecolor|KelvoTerminal");
    // "SHELL" was not in the environment: the login shell (or /bin/sh) is added.
    std::string shell = run(reply.id, "echo \"$SHELL\"");
    EXPECT_TRUE(!shell.empty() && access(shell.c_str(), X_OK) == 0) << shell;
    // A controlling terminal: /dev/tty opens.
    EXPECT_EQ(run(reply.id, "(exec 3</dev/tty) && echo has-tty"), "has-tty");
}

TEST_F(TerminalSessionTest, WithoutAShellOrSHELLBashStartsAsALoginShell) {
    // Every field of the request is left unset, and environment() has removed "SHELL", so neither
    // source names a shell.
    auto reply = spawn({});
    EXPECT_EQ(reply.shell, "/bin/bash");
    EXPECT_EQ(run(reply.id, "shopt -q login_shell && echo login"), "login");
}

TEST_F(TerminalSessionTest, SizesAreClampedAndFollowResizes) {
    // The request takes columns first while `stty size` prints rows first: {5, 1} is raised to 10
    // columns and 2 rows and reads "2 10". A missing value gets the default, but an explicit 0 is
    // raised to the minimum.
    struct Case {
        std::optional<std::uint16_t> cols, rows;
        std::string size;  // as `stty size` prints it: rows, then columns
    } cases[] = {
        {std::nullopt, std::nullopt, "30 100"},
        {5, 1, "2 10"},
        {0, 40, "40 10"},
        {132, 50, "50 132"},
    };
    for (const auto& c : cases) {
        auto reply = spawn({"/bin/sh", std::nullopt, c.cols, c.rows});
        EXPECT_EQ(run(reply.id, "stty size"), c.size);
    }
    // Session 1 is the first shell of the loop above, still running. A resize goes through the
    // same lower limits as a start.
    ASSERT_TRUE(kelvo::terminal::resize_pty_session(sessions_, 1, 0, 0).ok());
    EXPECT_EQ(run(1, "stty size"), "2 10");
    ASSERT_TRUE(kelvo::terminal::resize_pty_session(sessions_, 1, 120, 40).ok());
    EXPECT_EQ(run(1, "stty size"), "40 120");
}

TEST_F(TerminalSessionTest, AFolderThatCannotBeUsedFallsBackToHome) {
    fs::path folder = home_ / "work";
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, home_ / "link");
    std::ofstream(home_ / "file.txt") << "x";
    // The link leads to "work", so `pwd -P` prints the target. In the NUL case, length 7 is "/tmp"
    // (4), the NUL and "/x" (2); cut at the NUL it would name an existing folder, so ending up in
    // home shows that it is refused as a whole.
    struct Case {
        std::optional<std::string> cwd;
        fs::path expected;
    } cases[] = {
        {folder.string(), folder},
        {(home_ / "link").string(), folder},
        {(home_ / "file.txt").string(), home_},
        {(home_ / "missing").string(), home_},
        {"", home_},
        {std::string("/tmp\0/x", 7), home_},
        {std::nullopt, home_},
    };
    for (const auto& c : cases) {
        auto reply = spawn_sh(c.cwd);
        EXPECT_EQ(run(reply.id, "pwd -P"), c.expected.string()) << testing::PrintToString(c.cwd);
    }
}

TEST_F(TerminalSessionTest, InputArrivesAsSentNulBytesIncluded) {
    auto reply = spawn_sh();
    // Raw mode, so the terminal itself passes every byte on.
    type(reply.id, "stty raw -echo; head -c 5 | od -An -tx1; stty sane");
    // The shell needs time to run `stty raw`. Bytes arriving earlier would still be treated as
    // line input, and the carriage return would become a line feed.
    std::this_thread::sleep_for(300ms);
    // Exactly the five bytes that `head -c 5` waits for. The expected "0d" shows that the carriage
    // return came through unchanged.
    ASSERT_TRUE(kelvo::terminal::write_pty_session(sessions_, reply.id, std::string("a\0\x1b\rb", 5)).ok());
    EXPECT_TRUE(recorder_->wait_for_output(reply.id, "61 00 1b 0d 62")) << recorder_->output(reply.id);
}

TEST_F(TerminalSessionTest, AShellThatIgnoresTheHangUpStillEndsOnKillAndIsReaped) {
    auto reply = spawn_sh();
    EXPECT_EQ(run(reply.id, "trap '' HUP; echo ignoring"), "ignoring");
    // Read before the kill, since pid_of() finds nothing once the session has left the map.
    pid_t pid = pid_of(reply.id);
    ASSERT_GT(pid, 0);
    auto started = std::chrono::steady_clock::now();
    kelvo::terminal::kill_pty_session(sessions_, reply.id);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50ms);  // the caller does not wait for the shell
    ASSERT_TRUE(recorder_->wait_for_exit(reply.id, 5s));
    // Leaves time for a second "pty-exit" to turn up, so that the count of one below means
    // something.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder_->exits(reply.id), 1);
    EXPECT_TRUE(kelvo::terminal::write_pty_session(sessions_, reply.id, "x").error() == "no such terminal");
    // Polls for about a second (50 times 20 ms). A state of 0 means the pid is gone, so the
    // process has ended and been reaped; 'Z' would mean ended only.
    for (int i = 0; i < 50 && process_state(pid) != 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(process_state(pid), 0) << "the shell is still there (or a zombie)";
}

TEST_F(TerminalSessionTest, AShellThatExitsStaysUnreapedUntilKilled) {
    auto reply = spawn_sh();
    EXPECT_EQ(run(reply.id, "echo bye"), "bye");
    pid_t pid = pid_of(reply.id);
    // Sent with type() and not run(), because the shell would be gone before it could print the
    // end marker.
    type(reply.id, "exit");
    ASSERT_TRUE(recorder_->wait_for_exit(reply.id));
    auto events = recorder_->events();
    EXPECT_EQ(events.back().name, "pty-exit");  // after the session's last data
    // The page can still reach the session; its pid stays taken.
    EXPECT_EQ(pid_of(reply.id), pid);
    // The terminal closes a moment before the process is a zombie.
    for (int i = 0; i < 50 && process_state(pid) != 'Z'; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(process_state(pid), 'Z');
    EXPECT_TRUE(kelvo::terminal::resize_pty_session(sessions_, reply.id, 80, 24).ok());
    // The exit was already reported when the shell ended, so this kill reaps the process but must
    // not add a second "pty-exit".
    kelvo::terminal::kill_pty_session(sessions_, reply.id);
    for (int i = 0; i < 50 && process_state(pid) != 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(process_state(pid), 0);
    EXPECT_EQ(recorder_->exits(reply.id), 1);
}

TEST_F(TerminalSessionTest, AShellThatDoesNotReadItsInputNeverBlocksTheWriter) {
    auto reply = spawn_sh();
    // `sleep` reads nothing and the shell waits for it, so whatever is typed from here on piles
    // up.
    type(reply.id, "sleep 30");
    std::this_thread::sleep_for(200ms);
    std::string line(1000, 'k');
    line += "\r";
    auto started = std::chrono::steady_clock::now();
    webframe::Status last;
    int accepted = 0;
    // Each line is 1001 bytes, so 6000 of them offer about 6 MB. The loop stops at the first
    // refusal, and more than 4000 accepted lines means over 4 MB was taken before it.
    for (int i = 0; i < 6000 && last.ok(); ++i) {
        last = kelvo::terminal::write_pty_session(sessions_, reply.id, line);
        accepted += last.ok();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error(), "Resource temporarily unavailable (os error 11)");
    EXPECT_GT(accepted, 4000);  // about kMaxPendingInput waited beside what the terminal took
    started = std::chrono::steady_clock::now();
    kelvo::terminal::kill_pty_session(sessions_, reply.id);
    // Ending the session must not wait for the queued input to drain, which could not happen while
    // `sleep` runs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_TRUE(recorder_->wait_for_exit(reply.id, 5s));
}

// ---------------------------------------------------------------- shell list

class ShellListTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(testing::TempDir()) / ("terminal-shells-" + std::to_string(getpid()));
        fs::create_directories(root_ / "bin");
        // The files are empty and are not given execute permission, yet the tests expect them in
        // the list: a path has to exist, not to be runnable.
        for (const char* name : {"ash", "ksh", "rbash", "nologin"}) std::ofstream(root_ / "bin" / name) << "";
        fs::create_symlink(root_ / "bin" / "ksh", root_ / "bin" / "ksh-link");
        // "gone" is never created, so this link exists but leads nowhere and must not be listed.
        fs::create_symlink(root_ / "bin" / "gone", root_ / "bin" / "broken");
        fs::copy_file(fixture("etc-shells"), root_ / "shells");
    }
    void TearDown() override { fs::remove_all(root_); }

    static fs::path fixture(const char* name) { return fs::path(KELVO_SOURCE_DIR) / "tests/unit/fixtures" / name; }

    // The fixture with ROOT replaced by this test's folder.
    std::string shells_file(const std::string& extra = "") {
        std::ifstream in(root_ / "shells");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, root_.string());
        fs::path out = root_ / "shells.resolved";
        // Written to a second file, so the copy with ROOT stays as it was and each call starts
        // from it again. "extra" is appended after the replacement.
        std::ofstream(out, std::ios::binary) << text << extra;
        return out.string();
    }

    static std::vector<std::string> paths(const std::vector<kelvo::terminal::ShellEntry>& list) {
        std::vector<std::string> out;
        for (const auto& entry : list) {
            // Checked here so that every list a test looks at is covered in passing.
            EXPECT_EQ(entry.id, entry.name);
            out.push_back(entry.path);
        }
        return out;
    }

    fs::path root_;
};

TEST_F(ShellListTest, TheUsersShellFirstThenTheListedOnesThatExistEachOnce) {
    std::string r = root_.string();
    auto list = kelvo::terminal::list_shells(r + "/bin/ash", shells_file());
    // "ash" comes from the user's shell and from the file but appears once. "ksh-link" stays
    // beside "ksh" although both lead to the same file, because duplicates are judged by path.
    EXPECT_EQ(paths(list), (std::vector<std::string>{r + "/bin/ash", r + "/bin/ksh", r + "/bin/ksh-link"}));
    EXPECT_EQ(list[0].id, "ash");
    EXPECT_EQ(list[2].id, "ksh-link");
}

TEST_F(ShellListTest, Candidates) {
    std::string r = root_.string();
    struct Case {
        std::optional<std::string> user_shell;
        std::vector<std::string> paths;
    } cases[] = {
        // Not in the file, still first; skipped lines of the file stay skipped.
        {r + "/bin/rbash", {r + "/bin/rbash", r + "/bin/ash", r + "/bin/ksh", r + "/bin/ksh-link"}},
        // The user's shell is not filtered: even nologin is offered.
        {r + "/bin/nologin", {r + "/bin/nologin", r + "/bin/ash", r + "/bin/ksh", r + "/bin/ksh-link"}},
        {r + "/bin/missing", {r + "/bin/ash", r + "/bin/ksh", r + "/bin/ksh-link"}},
    };
    // In the last case the user's shell does not exist, so it is dropped and the list begins with
    // the file's own entries.
    for (const auto& c : cases) EXPECT_EQ(paths(kelvo::terminal::list_shells(c.user_shell, shells_file())), c.paths);
}

TEST_F(ShellListTest, TheSystemsOwnShells) {
    // The shape of a Debian list: the same bash under two paths keeps both.
    fs::path file = root_ / "debian-shells";
    std::ofstream(file) << "/bin/sh\n/bin/bash\n/usr/bin/bash\n/usr/sbin/nologin\n/usr/bin/sh\n";
    auto list = kelvo::terminal::list_shells("/bin/bash", file.string());
    // "/bin/bash" moves to the front as the user's shell and is not repeated at its place in the
    // file. The last two lines are left out, and the rest keeps the file's order.
    ASSERT_EQ(paths(list), (std::vector<std::string>{"/bin/bash", "/bin/sh", "/usr/bin/bash"}));
    // The id is the last part of the path, so two entries here share "bash"; only the path tells
    // them apart.
    EXPECT_EQ(list[0].id, "bash");
    EXPECT_EQ(list[1].id, "sh");
    EXPECT_EQ(list[2].id, "bash");
    // "/usr/bin/sh" from the variable is offered; from the file never.
    EXPECT_EQ(paths(kelvo::terminal::list_shells("/usr/bin/sh", file.string()))[0], "/usr/bin/sh");
    // Without "SHELL", /bin/bash stands in for it.
    EXPECT_EQ(paths(kelvo::terminal::list_shells(std::nullopt, file.string()))[0], "/bin/bash");
}

TEST_F(ShellListTest, AnUnreadableOrInvalidFileCountsAsEmpty) {
    std::string r = root_.string();
    EXPECT_EQ(paths(kelvo::terminal::list_shells(r + "/bin/ash", (root_ / "no-such-file").string())),
              std::vector<std::string>{r + "/bin/ash"});
    // One invalid byte at the end discards the whole file: even the valid "ksh" lines before it
    // disappear, and only the user's shell is left.
    EXPECT_EQ(paths(kelvo::terminal::list_shells(r + "/bin/ash", shells_file("\xFF\n"))),
              std::vector<std::string>{r + "/bin/ash"});
    // The path given as the file is a folder, and "gone" does not exist, so neither source yields
    // anything and the list is empty.
    EXPECT_EQ(paths(kelvo::terminal::list_shells(r + "/bin/gone", root_.string())), std::vector<std::string>{});
}

}  // namespace
