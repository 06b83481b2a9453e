// The file-manager panel's commands (`fm_roots`, `fm_list`, `fm_search`,
// `fm_preview`, `fm_props`, `fm_open`, `fm_new_file`, `fm_mkdir`,
// `fm_rename`, `fm_copy`, `fm_move`, `fm_trash`) and the panel's gate.
//
// Each reads its arguments in order, answering the framework's own text at
// the first that fails, then runs the gate, then its body. They keep no
// state and run on the file manager's own command queue, one at a time in
// the order the page sent them: a listing sent after a copy sees the copy
// done, while the window and the other subsystems' commands never wait for
// file work (a large copy to a slow disk, a deep tree). They never wait on a
// program (`fm_open` starts its opener without waiting) or on a special
// file: files are opened without blocking, a copy and the places read
// regular files only, and a preview reads a pipe or a device no further
// than its bound.
#pragma once

#include <string_view>

#include "webframe/command.h"

namespace kelvo::file_manager {

// The command queue the file manager's rows name.
inline constexpr std::string_view kCommandQueue = "file-manager";

// Succeeds when this build's `DEFAULT_PANEL_URL` contains
// "app/file-manager" and the call comes from the panel's own page
// (`check_feature_call`); otherwise fails with "file commands are only
// available in the File Manager app".
common::Status check_file_manager_app(const webframe::Request& request);

webframe::Reply fm_roots(const webframe::Request& request);
webframe::Reply fm_list(const webframe::Request& request);
webframe::Reply fm_search(const webframe::Request& request);
webframe::Reply fm_preview(const webframe::Request& request);
webframe::Reply fm_props(const webframe::Request& request);
webframe::Reply fm_open(const webframe::Request& request);
webframe::Reply fm_new_file(const webframe::Request& request);
webframe::Reply fm_mkdir(const webframe::Request& request);
webframe::Reply fm_rename(const webframe::Request& request);
webframe::Reply fm_copy(const webframe::Request& request);
webframe::Reply fm_move(const webframe::Request& request);
webframe::Reply fm_trash(const webframe::Request& request);

}  // namespace kelvo::file_manager
