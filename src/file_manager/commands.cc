#include "file_manager/commands.h"

#include "checks/panel.h"
#include "file_manager/copy.h"
#include "file_manager/create.h"
#include "file_manager/entry.h"
#include "file_manager/open.h"
#include "file_manager/places.h"
#include "file_manager/preview.h"
#include "file_manager/properties.h"
#include "file_manager/search.h"
#include "file_manager/trash.h"

namespace kelvo::file_manager {
namespace {

webframe::Reply path_answer(const std::string& path) { return nlohmann::json{{"path", path}}; }

webframe::Reply done_answer(std::uint64_t done) { return nlohmann::json{{"done", done}}; }

}  // namespace

common::Status check_file_manager_app(const webframe::Request& request) {
    return check_feature_call(Feature::FileManager, request.call.window_label, request.call.page_url);
}

webframe::Reply fm_roots(const webframe::Request& request) {
    TRY(check_file_manager_app(request));
    return webframe::Answer::json_text(places_json(read_places()));
}

webframe::Reply fm_list(const webframe::Request& request) {
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_file_manager_app(request));
    return webframe::Answer::json_text(TRY(list_folder_json(path)));
}

webframe::Reply fm_search(const webframe::Request& request) {
    auto root = TRY(request.arg<std::string>("root"));
    auto query = TRY(request.arg<std::string>("query"));
    auto limit = TRY(request.optional_arg<std::uint64_t>("limit"));
    TRY(check_file_manager_app(request));
    return webframe::Answer::json_text(search_json(search_entries(root, query, limit.value_or(kDefaultSearchLimit))));
}

webframe::Reply fm_preview(const webframe::Request& request) {
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_file_manager_app(request));
    return webframe::Answer::json_text(TRY(preview_json(path)));
}

webframe::Reply fm_props(const webframe::Request& request) {
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_file_manager_app(request));
    return webframe::Answer::json_text(TRY(properties_json(path)));
}

webframe::Reply fm_open(const webframe::Request& request) {
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_file_manager_app(request));
    TRY(open_with_default_application(path));
    return nullptr;
}

webframe::Reply fm_new_file(const webframe::Request& request) {
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_file_manager_app(request));
    return path_answer(TRY(create_file(path)));
}

webframe::Reply fm_mkdir(const webframe::Request& request) {
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_file_manager_app(request));
    return path_answer(TRY(create_folder(path)));
}

webframe::Reply fm_rename(const webframe::Request& request) {
    auto path = TRY(request.arg<std::string>("path"));
    auto name = TRY(request.arg<std::string>("name"));
    TRY(check_file_manager_app(request));
    return path_answer(TRY(rename_item(path, name)));
}

webframe::Reply fm_copy(const webframe::Request& request) {
    auto sources = TRY(request.arg<std::vector<std::string>>("sources"));
    auto dest = TRY(request.arg<std::string>("dest"));
    TRY(check_file_manager_app(request));
    return done_answer(TRY(copy_items(sources, dest)));
}

webframe::Reply fm_move(const webframe::Request& request) {
    auto sources = TRY(request.arg<std::vector<std::string>>("sources"));
    auto dest = TRY(request.arg<std::string>("dest"));
    TRY(check_file_manager_app(request));
    return done_answer(TRY(move_items(sources, dest)));
}

webframe::Reply fm_trash(const webframe::Request& request) {
    auto paths = TRY(request.arg<std::vector<std::string>>("paths"));
    TRY(check_file_manager_app(request));
    return done_answer(TRY(trash_paths(paths)));
}

}  // namespace kelvo::file_manager
