// Resources (private): objects that pages create through commands and then
// name by an integer id, the rid. Images, menus and menu items live here.
//
// The table is one per process. It holds plain data only, never a GTK
// object, so it may be read from any thread; the plugins that fill it run on
// the GUI thread. A page drops an object with "plugin:resources|close";
// objects still in use elsewhere (an item still in a menu) stay alive until
// that use ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webframe/result.h"

namespace webframe {

class Resource {
public:
    virtual ~Resource() = default;
    // The kind as pages name it: "Image", "Menu", "MenuItem", ...
    virtual std::string_view kind() const = 0;

    // Given once, when the resource is first added to the table.
    std::uint32_t rid = 0;
};

// "a Menu", "an Image"
std::string with_article(std::string_view kind);

class ResourceTable {
public:
    // Adds `resource` under a new rid, which it also records, and answers the rid.
    std::uint32_t add(std::shared_ptr<Resource> resource);
    // Puts a resource that has a rid back under that rid, if a page closed it
    // while it was still in use, so that a page reading it back may use it.
    void keep(const std::shared_ptr<Resource>& resource);
    std::shared_ptr<Resource> find(std::uint32_t rid) const;
    // False when no resource has that rid.
    bool close(std::uint32_t rid);

    // The resource of type T under `rid`, or an error text naming what was
    // wanted (`wanted` is a kind name, such as "Image").
    template <typename T>
    Result<std::shared_ptr<T>> get(std::uint32_t rid, std::string_view wanted) const {
        auto resource = find(rid);
        if (!resource) return make_error(not_found_text(rid));
        auto typed = std::dynamic_pointer_cast<T>(resource);
        if (!typed) return make_error(wrong_kind_text(rid, resource->kind(), wanted));
        return typed;
    }

    static std::string not_found_text(std::uint32_t rid);
    static std::string wrong_kind_text(std::uint32_t rid, std::string_view found, std::string_view wanted);

private:
    mutable std::mutex mutex_;
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

// The process's table.
ResourceTable& resource_table();

// Images: straight (not premultiplied) RGBA, 8 bits a channel, rows from the
// top, no padding between rows.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::size_t kMaxImageBytes = std::size_t(256) << 20;

class Image : public Resource {
public:
    std::string_view kind() const override { return "Image"; }

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Byte values sent by a page: a JSON array of integers 0 to 255, or the
// object that JSON.stringify makes of a typed array ({"0": 137, "1": 80, ...}).
// Errors name the argument `name` of `command`, in the readers' words.
Result<std::vector<std::uint8_t>> read_byte_values(const nlohmann::json& value, std::string_view command,
                                                   std::string_view name);

// Each checks the size against the limits above.
Result<std::shared_ptr<Image>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height);
// PNG, JPEG, ICO and the other formats that GdkPixbuf reads.
Result<std::shared_ptr<Image>> decode_image(const std::vector<std::uint8_t>& encoded);

// An image given as a command's argument: the rid of an image or the encoded
// bytes of one (see read_byte_values). A path is refused with
// one fixed text: pages read no files through images.
Result<std::shared_ptr<Image>> image_from_argument(const nlohmann::json& value, std::string_view command,
                                                   std::string_view name);

}  // namespace webframe
