#include "file_manager/open.h"

#include "common/process.h"

namespace kelvo::file_manager {

common::Status open_with_default_application(const std::string& path) {
    common::Command command;
    command.argv = {"xdg-open", path};
    command.input = common::Command::Input::Inherit;
    command.output = common::Command::Output::Inherit;
    TRY(common::start_detached(command));
    return {};
}

}  // namespace kelvo::file_manager
