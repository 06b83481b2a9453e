// The sinks that hand terminal events to the application's pages.
//
// Output can come faster than a page takes it in. So that it never piles up
// in memory (ours or the web process's) or in front of the page's other
// work, each session's reader waits while more than `kTerminalEvents`'s
// share of its events has not yet been run by the pages (webframe's
// PageEvents counts what a page has taken, not what WebKit was handed);
// meanwhile it reads nothing, so the terminal holds the writing program
// back, as a real terminal does. A command's answer, and the output of other
// sessions, then wait behind at most the total in flight.
//
// The sizes are measured (bench/run_terminal_bench.py): a session's budget
// keeps the pipeline to the page full, and the total keeps an answer's wait
// short whatever number of sessions floods at once. The charge per event
// holds a flood of small writes (`yes`) to a few dozen events in flight,
// where the payload bytes alone would let thousands through. What the web
// process holds under such a flood follows the number of events in flight:
// with 4 KiB (about 120 per session) it grew by over 300 MB under `yes`, as
// it did with 16 KiB and twice these budgets; with 16 KiB and these (about
// 30) by 80 to 320 MB from one 20 s flood to the next; with 32 KiB (about
// 15) by about 50 MB, while output of full reads (about 4 KiB each) comes
// some 6% slower than at 16 KiB and the bytes of a small-write flood reach
// the page as fast.
#pragma once

#include <cstddef>

#include "terminal/sessions.h"
#include "webframe/app.h"
#include "webframe/event_sink.h"

namespace kelvo::terminal {

inline constexpr webframe::EventBudget kTerminalEvents{512 * 1024, 1024 * 1024, 32 * 1024};

// Sinks for the sessions of `app`: one budget per session within one total.
SessionSinks page_session_sinks(webframe::Application& app);

}  // namespace kelvo::terminal
