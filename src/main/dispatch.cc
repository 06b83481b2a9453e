#include "main/dispatch.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string_view>

#include "checks/panel.h"
#include "file_manager/commands.h"
#include "main/own_page.h"
#include "main/update_commands.h"
#include "pellan/commands.h"
#include "main/speech.h"
#include "main/window_commands.h"
#include "remote/commands.h"
#include "security_suite/commands.h"
#include "signin/commands.h"
#include "system_monitor/commands.h"
#include "terminal/commands.h"
#include "webframe/acl.h"
#include "webframe/command.h"
#include "webframe/runtime.h"

namespace kelvo {
namespace {

enum class Mode {
    Sync,      // the body runs on the GUI thread; the dispatcher answers with its reply
    Spawned,   // the body runs in a task on the async runtime; the dispatcher answers with its reply
    Deferred,  // the body takes the invoke record on the async runtime and answers later, from a worker
    Queued,    // the body runs on its subsystem's command queue, in arrival order; the dispatcher answers
};

// What a row runs: a body answering a reply (Sync, Spawned, Queued), or one keeping
// the record (Deferred). Which one a row holds is fixed by its function's
// type, and checked against its mode at compile time.
struct Body {
    constexpr Body(webframe::CommandBody body) : reply(body), keeps_record(false) {}
    constexpr Body(void (*body)(webframe::Invoke&&)) : deferred(body), keeps_record(true) {}
    webframe::CommandBody reply = nullptr;
    void (*deferred)(webframe::Invoke&&) = nullptr;
    bool keeps_record;
};

// Which pages a row serves beyond what the access table grants.
enum class Pages {
    Granted,    // every page the access table lets through
    PanelHost,  // only https pages of the panel host, in any window
};

struct Row {
    std::string_view name;
    Body body;
    Mode mode;
    Pages pages = Pages::Granted;
    std::string_view queue = {};  // a Queued row's command queue, named by its subsystem

    constexpr Row(std::string_view name, Body body, Mode mode, Pages pages = Pages::Granted)
        : name(name), body(body), mode(mode), pages(pages) {}
    constexpr Row(std::string_view name, Body body, Mode mode, std::string_view queue)
        : name(name), body(body), mode(mode), queue(queue) {}
};

// One row per served command; each subsystem adds its rows here. Arguments
// and state are read by the body itself, in its documented order.
//
// The package and update commands start programs downloaded by the page, so
// they serve only the panel host's own pages; a window opened on that host
// keeps them, for the package-install bridge. Everywhere else they answer as
// if the access table had refused them.
constexpr auto kRows = std::to_array<Row>({
    {"av_quarantine", security_suite::av_quarantine, Mode::Queued, security_suite::kCommandQueue},
    {"av_quarantine_delete", security_suite::av_quarantine_delete, Mode::Queued, security_suite::kCommandQueue},
    {"av_quarantine_list", security_suite::av_quarantine_list, Mode::Queued, security_suite::kCommandQueue},
    {"av_quarantine_restore", security_suite::av_quarantine_restore, Mode::Queued, security_suite::kCommandQueue},
    {"av_scan", security_suite::av_scan, Mode::Queued, security_suite::kCommandQueue},
    {"av_update", security_suite::av_update, Mode::Queued, security_suite::kCommandQueue},
    {"download_check", security_suite::download_check, Mode::Queued, security_suite::kCommandQueue},
    {"exclusion_add", security_suite::exclusion_add, Mode::Queued, security_suite::kCommandQueue},
    {"exclusion_remove", security_suite::exclusion_remove, Mode::Queued, security_suite::kCommandQueue},
    {"exclusions", security_suite::exclusions, Mode::Queued, security_suite::kCommandQueue},
    {"fm_copy", file_manager::fm_copy, Mode::Queued, file_manager::kCommandQueue},
    {"fm_list", file_manager::fm_list, Mode::Queued, file_manager::kCommandQueue},
    {"fm_mkdir", file_manager::fm_mkdir, Mode::Queued, file_manager::kCommandQueue},
    {"fm_move", file_manager::fm_move, Mode::Queued, file_manager::kCommandQueue},
    {"fm_new_file", file_manager::fm_new_file, Mode::Queued, file_manager::kCommandQueue},
    {"fm_open", file_manager::fm_open, Mode::Queued, file_manager::kCommandQueue},
    {"fm_preview", file_manager::fm_preview, Mode::Queued, file_manager::kCommandQueue},
    {"fm_props", file_manager::fm_props, Mode::Queued, file_manager::kCommandQueue},
    {"fm_rename", file_manager::fm_rename, Mode::Queued, file_manager::kCommandQueue},
    {"fm_roots", file_manager::fm_roots, Mode::Queued, file_manager::kCommandQueue},
    {"fm_search", file_manager::fm_search, Mode::Queued, file_manager::kCommandQueue},
    {"fm_trash", file_manager::fm_trash, Mode::Queued, file_manager::kCommandQueue},
    {"fw_rules", security_suite::fw_rules, Mode::Queued, security_suite::kCommandQueue},
    {"fw_set_rule", security_suite::fw_set_rule, Mode::Queued, security_suite::kCommandQueue},
    {"history", security_suite::history, Mode::Queued, security_suite::kCommandQueue},
    {"kelvo_app_ready", kelvo_app_ready, Mode::Sync},
    {"kelvo_gate_open", kelvo_gate_open, Mode::Sync},
    {"kelvo_gate_show", kelvo_gate_open, Mode::Sync},
    {"kelvo_open_app_window", kelvo_open_app_window, Mode::Sync},
    {"kelvo_open_window", kelvo_open_window, Mode::Spawned},
    {"kelvo_pellan_begin", pellan::kelvo_pellan_begin, Mode::Sync, Pages::PanelHost},
    {"kelvo_pellan_cancel", pellan::kelvo_pellan_cancel, Mode::Sync, Pages::PanelHost},
    {"kelvo_pellan_chunk", pellan::kelvo_pellan_chunk, Mode::Sync, Pages::PanelHost},
    {"kelvo_pellan_install", pellan::kelvo_pellan_install, Mode::Deferred, Pages::PanelHost},
    {"kelvo_pellan_installed", pellan::kelvo_pellan_installed, Mode::Deferred, Pages::PanelHost},
    {"kelvo_pellan_launch", pellan::kelvo_pellan_launch, Mode::Sync, Pages::PanelHost},
    {"kelvo_rd_info", remote::kelvo_rd_info, Mode::Deferred},
    {"kelvo_rd_new_password", remote::kelvo_rd_new_password, Mode::Deferred},
    {"kelvo_rd_set_password", remote::kelvo_rd_set_password, Mode::Deferred},
    {"kelvo_rd_start", remote::kelvo_rd_start, Mode::Deferred},
    {"kelvo_signin_forget", signin::kelvo_signin_forget, Mode::Deferred},
    {"kelvo_signin_forget_here", signin::kelvo_signin_forget_here, Mode::Deferred},
    {"kelvo_signin_mint", signin::kelvo_signin_mint, Mode::Deferred},
    {"kelvo_signin_share", signin::kelvo_signin_share, Mode::Deferred},
    {"kelvo_signin_state", signin::kelvo_signin_state, Mode::Sync},
    {"kelvo_update_begin", kelvo_update_begin, Mode::Sync, Pages::PanelHost},
    {"kelvo_update_chunk", pellan::kelvo_update_chunk, Mode::Sync, Pages::PanelHost},
    {"kelvo_update_install", kelvo_update_install, Mode::Sync, Pages::PanelHost},
    {"kelvo_window_ctl", kelvo_window_ctl, Mode::Spawned},
    {"net_inspect", security_suite::net_inspect, Mode::Queued, security_suite::kCommandQueue},
    {"pty_kill", terminal::pty_kill, Mode::Sync},
    {"pty_resize", terminal::pty_resize, Mode::Sync},
    {"pty_shells", terminal::pty_shells, Mode::Sync},
    {"pty_spawn", terminal::pty_spawn, Mode::Sync},
    {"pty_write", terminal::pty_write, Mode::Sync},
    {"rt_protect", security_suite::rt_protect, Mode::Queued, security_suite::kCommandQueue},
    {"schedule", security_suite::schedule, Mode::Queued, security_suite::kCommandQueue},
    {"schedule_add", security_suite::schedule_add, Mode::Queued, security_suite::kCommandQueue},
    {"schedule_remove", security_suite::schedule_remove, Mode::Queued, security_suite::kCommandQueue},
    {"shield_add", security_suite::shield_add, Mode::Queued, security_suite::kCommandQueue},
    {"shield_folders", security_suite::shield_folders, Mode::Queued, security_suite::kCommandQueue},
    {"shield_remove", security_suite::shield_remove, Mode::Queued, security_suite::kCommandQueue},
    {"status", security_suite::status, Mode::Queued, security_suite::kCommandQueue},
    {"sysmon_app_windows", system_monitor::sysmon_app_windows, Mode::Sync},
    {"sysmon_gpus", system_monitor::sysmon_gpus, Mode::Sync},
    {"sysmon_kill", system_monitor::sysmon_kill, Mode::Sync},
    {"sysmon_priority", system_monitor::sysmon_priority, Mode::Sync},
    {"sysmon_processes", system_monitor::sysmon_processes, Mode::Sync},
    {"sysmon_run", system_monitor::sysmon_run, Mode::Sync},
    {"sysmon_services", system_monitor::sysmon_services, Mode::Sync},
    {"sysmon_snapshot", system_monitor::sysmon_snapshot, Mode::Sync},
    {"sysmon_startup", system_monitor::sysmon_startup, Mode::Sync},
    {"tts_available", tts_available, Mode::Sync},
    {"tts_speak", tts_speak, Mode::Sync},
    {"tts_stop", tts_stop, Mode::Sync},
    {"usb_scan", security_suite::usb_scan, Mode::Queued, security_suite::kCommandQueue},
});

constexpr bool sorted_and_unique() {
    for (std::size_t i = 1; i < kRows.size(); ++i) {
        if (!(kRows[i - 1].name < kRows[i].name)) return false;
    }
    return true;
}
static_assert(sorted_and_unique(), "dispatcher rows must be sorted by name, each name once");

constexpr bool modes_match_bodies() {
    for (const Row& row : kRows) {
        if ((row.mode == Mode::Deferred) != row.body.keeps_record) return false;
    }
    return true;
}
static_assert(modes_match_bodies(), "a Deferred row takes the invoke record; the other rows answer a reply");

constexpr bool queued_rows_name_a_queue() {
    for (const Row& row : kRows) {
        if ((row.mode == Mode::Queued) == row.queue.empty()) return false;
    }
    return true;
}
static_assert(queued_rows_name_a_queue(), "a Queued row names its command queue, and only a Queued row does");

// The row named `name`: an exact, case-sensitive match over the whole name.
const Row* find_row(std::string_view name) {
    auto row = std::lower_bound(kRows.begin(), kRows.end(), name,
                                [](const Row& r, std::string_view wanted) { return r.name < wanted; });
    if (row == kRows.end() || row->name != name) return nullptr;
    return &*row;
}

// Runs `body` on `workers` and answers the call with its reply.
void answer_on(webframe::ThreadPool& workers, webframe::CommandBody body, webframe::Invoke&& call) {
    workers.submit([body, call = std::make_shared<webframe::Invoke>(std::move(call))] {
        webframe::run_and_answer(body, webframe::Request(*call));
    });
}

}  // namespace

bool dispatch_command(webframe::Invoke&& call) {
    const Row* row = find_row(call.command);
    if (!row) return false;
    if (row->pages == Pages::PanelHost && !is_panel_host_page(call.page_url)) {
        call.resolver.reject(webframe::not_allowed_text(call.command));
        return true;
    }
    switch (row->mode) {
        case Mode::Sync:
            webframe::run_and_answer(row->body.reply, webframe::Request(call));
            return true;
        case Mode::Spawned:
            answer_on(webframe::async_runtime(), row->body.reply, std::move(call));
            return true;
        case Mode::Queued:
            answer_on(webframe::command_queue(row->queue), row->body.reply, std::move(call));
            return true;
        case Mode::Deferred:
            webframe::async_runtime().submit(
                [body = row->body.deferred, call = std::make_shared<webframe::Invoke>(std::move(call))] {
                    webframe::Resolver resolver = call->resolver;
                    try {
                        body(std::move(*call));
                    } catch (...) {
                        resolver.reject(webframe::kWorkerFailureText);
                    }
                });
            return true;
    }
    return false;
}

}  // namespace kelvo
