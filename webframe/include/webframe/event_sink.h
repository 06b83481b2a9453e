// Events from producer threads to the pages, with flow control.
//
// `EventSink` is where a producer's events go: a terminal session's output,
// say. `send` is called from the producer's own thread, one event at a time,
// and may wait while the pages are behind; never from the GUI thread, which
// is the one that lets it go on. An event the GUI thread raises in answer to
// a page's own call (the update's progress, one per chunk the page sends and
// waits for) is paced by that page already and goes to Application::emit.
//
// `PageEvents` is the sink of the application's pages. It hands each event to
// every window (Application::emit) and counts it as in flight until every
// web view has run what it was handed up to that event
// (Window::after_scripts_run): what the pages have taken in, not what WebKit
// was given. An event counts its payload's bytes and a fixed charge besides
// (EventBudget::per_event), since each event has a cost of its own whatever
// its size (the GUI thread's call into the web view, the page's handler): so
// a flood of tiny events waits as a few large ones do, and while a reader
// waits, the kernel gathers the writer's output for its next read. The
// count is given back as well when that can never happen: the
// evaluation failed, a new document replaced a page, a page's process
// ended, a window closed, no page listens (the event is dropped), or the
// application is shutting down. Each producer has a budget of its own
// within one total shared by all; `send` waits while either is spent, so a
// producer that reads a pipe or a terminal stops reading and the kernel's
// buffer holds the writer back. It resumes as soon as the pages catch up.
//
// Guarantees: a producer's events reach the pages in the order it sent
// them, unchanged, none dropped and none merged; an event larger than a
// budget still goes, once nothing else of that budget is in flight, so a
// budget holds at most its size plus one event. Other producers' events and
// command answers wait behind at most the total in flight.
//
// Limits: a page that stops running scripts (a page stuck in a loop) holds
// its producers back for as long as it is stuck. The count relies on
// Application::emit handing an event to the web views in the GUI task it
// posts at the call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace webframe {

class Application;

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void send(std::string_view event, std::string payload_json) = 0;
};

// What events may hold in flight, in bytes: each event is charged its
// payload's size plus `per_event`.
struct EventBudget {
    std::size_t per_producer = 0;
    std::size_t total = 0;
    std::size_t per_event = 0;
};

class PageEvents {
public:
    PageEvents(Application& app, EventBudget budget);
    ~PageEvents();
    PageEvents(const PageEvents&) = delete;
    PageEvents& operator=(const PageEvents&) = delete;

    // A sink with a budget of its own, for one producer. It may outlive this
    // object; the application must outlive both.
    std::shared_ptr<EventSink> producer();

    // What is charged in flight now, of every producer.
    std::size_t in_flight() const;

private:
    struct Flow;
    class Sink;
    std::shared_ptr<Flow> flow_;
};

}  // namespace webframe
