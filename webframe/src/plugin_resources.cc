// The resource table, and core plugin "resources", through which pages drop
// the resources they made.
#include "core_plugins.h"
#include "plugin_support.h"
#include "resources.h"

namespace webframe {

// Goes by the first letter: "image" gives "an image", "menu" gives "a menu". The test for empty
// comes first because front() needs a character.
std::string with_article(std::string_view kind) {
    bool vowel = !kind.empty() && std::string_view("AEIOUaeiou").find(kind.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + std::string(kind);
}

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_rid_++;
    // The number is also stored in the resource, which lets keep() put it back under the same one.
    // This must precede the move, which leaves the pointer null.
    resource->rid = rid;
    resources_[rid] = std::move(resource);
    return rid;
}

void ResourceTable::keep(const std::shared_ptr<Resource>& resource) {
    // Number 0 is taken to mean that add() has not numbered the resource yet.
    if (!resource || resource->rid == 0) return;
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry untouched, so keeping a resource that is still in the table
    // changes nothing.
    resources_.emplace(resource->rid, resource);
}

// The caller gets a share of its own, so the resource lives on if another thread closes it
// meanwhile.
std::shared_ptr<Resource> ResourceTable::find(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
    // Locals are destroyed in reverse order, so the mutex is free again before the resource's
    // destructor can run from here.
    std::shared_ptr<Resource> dropped;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return false;
    dropped = std::move(it->second);
    resources_.erase(it);
    return true;
}

std::string ResourceTable::not_found_text(std::uint32_t rid) {
    return "resource " + std::to_string(rid) + " not found";
}

std::string ResourceTable::wrong_kind_text(std::uint32_t rid, std::string_view found, std::string_view wanted) {
    return "resource " + std::to_string(rid) + " is " + with_article(found) + ", not " + with_article(wanted);
}

ResourceTable& resource_table() {
    static ResourceTable table;
    return table;
}

namespace {

class ResourcesPlugin : public CorePlugin {
public:
    std::string_view name() const override { return "resources"; }

    bool handle(std::string_view command, Invoke&& call) override {
        static const CommandTable<ResourcesPlugin> commands = {
            {"close", &ResourcesPlugin::close},
        };
        return dispatch(*this, commands, command, call);
    }

private:
    Reply close(const Request& request) {
        auto rid = request.arg<std::uint32_t>("rid");
        if (!rid) return error_of(rid);
        // An id that was closed before is answered like one that never existed: with an error.
        if (!resource_table().close(*rid)) return make_error(ResourceTable::not_found_text(*rid));
        return nlohmann::json(nullptr);
    }
};

}  // namespace

std::unique_ptr<CorePlugin> make_resources_plugin(Application&) { return std::make_unique<ResourcesPlugin>(); }

}  // namespace webframe
