// Core plugin "image": images made from raw pixels or from encoded bytes,
// kept in the resource table and read back as pixels. Pages never name a
// file: an image given as a path is refused with one fixed text, which says
// nothing of whether the path exists.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core_plugins.h"
#include "plugin_support.h"
#include "resources.h"

namespace webframe {

namespace {

// The one answer to an image given as a path, whatever the path.
constexpr const char* kPathRefused = "a page gives an image as bytes or as the rid of an image, never as a path";

// The byte limit is shifted right by 20 bits to give whole MiB, so 8388608 bytes would read as 8
// MiB.
std::string limits_text() {
    return "at most " + std::to_string(kMaxImageSide) + " x " + std::to_string(kMaxImageSide) + " pixels and " +
           std::to_string(kMaxImageBytes >> 20) + " MiB are accepted";
}

// The sides are tested first, so the product is computed only for sides within the limit. It
// counts four bytes a pixel in 64 bits: 1000 x 500 pixels make 2000000 bytes.
bool within_limits(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxImageSide && height <= kMaxImageSide && width * height * 4 <= kMaxImageBytes;
}

std::string too_many_bytes_text() { return "more than " + std::to_string(kMaxImageBytes >> 20) + " MiB of image data"; }

// One byte value, in the words the argument readers use for an u8.
bool read_byte(const nlohmann::json& item, std::uint8_t& byte, std::string& reason) {
    // JSON numbers without a sign or a fraction parse as unsigned. 255 passes here, 256 and -1
    // fall to the integer branch as a bad value, and 1.5 or "7" end as a bad type.
    if (item.is_number_unsigned() && item.get<std::uint64_t>() <= 255) {
        byte = static_cast<std::uint8_t>(item.get<std::uint64_t>());
        return true;
    }
    if (item.is_number_integer()) {
        reason = "invalid value: " + describe_json_value(item) + ", expected u8";
        return false;
    }
    reason = "invalid type: " + describe_json_value(item) + ", expected u8";
    return false;
}

// Straight RGBA rows from a pixbuf of any layout GdkPixbuf makes.
std::shared_ptr<Image> image_from_pixbuf(GdkPixbuf* pixbuf) {
    // Both branches leave this function with one reference of its own, released at the end. An
    // image without alpha is copied into a new one with opaque pixels; FALSE means that no colour
    // is turned transparent.
    GdkPixbuf* with_alpha = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                             : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    if (!with_alpha) return nullptr;
    auto image = std::make_shared<Image>();
    image->width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha));
    image->height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha));
    // A pixbuf row may be padded, so its stride can exceed width * 4. Rows are copied one at a
    // time to leave the padding out, and the result is tightly packed.
    int stride = gdk_pixbuf_get_rowstride(with_alpha);
    const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
    std::size_t row_bytes = std::size_t(image->width) * 4;
    image->rgba.resize(row_bytes * image->height);
    for (std::uint32_t row = 0; row < image->height; ++row) {
        std::memcpy(image->rgba.data() + row * row_bytes, pixels + std::size_t(row) * stride, row_bytes);
    }
    g_object_unref(with_alpha);
    return image;
}

// What the loader's size signal reports back to decode_image. Until the header has been read,
// `too_large` stays false and feeding goes on.
struct SizeCheck {
    int width = 0;
    int height = 0;
    bool too_large = false;
};

}  // namespace

// Accepts an array of byte values, or an object whose keys are the indices. One element stands for
// one byte, so the element count is held against the byte limit before memory is set aside. Empty
// input gives an empty vector, which the callers' next step judges: decode_image refuses it.
Result<std::vector<std::uint8_t>> read_byte_values(const nlohmann::json& value, std::string_view command,
                                                   std::string_view name) {
    auto fail = [&](const std::string& reason) { return make_error(invalid_args_text(name, command, reason)); };
    std::vector<std::uint8_t> bytes;
    std::string reason;
    if (value.is_array()) {
        if (value.size() > kMaxImageBytes) return fail(too_many_bytes_text());
        bytes.resize(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!read_byte(value[i], bytes[i], reason)) return fail(reason);
        }
        return bytes;
    }
    if (value.is_object()) {
        // A typed array made into JSON: its indices as keys, and nothing else.
        if (value.size() > kMaxImageBytes) return fail(too_many_bytes_text());
        bytes.resize(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            // Keys are looked up by number because the object's own order is that of text, with
            // "10" before "2". Finding all of 0 to size - 1 among exactly `size` keys also proves
            // that there is no other key: {"0": 7, "1": 9} gives 7, 9, while {"0": 7, "x": 9}
            // fails at index 1.
            auto item = value.find(std::to_string(i));
            if (item == value.end()) return fail("invalid type: map, expected a sequence of bytes");
            if (!read_byte(*item, bytes[i], reason)) return fail(reason);
        }
        return bytes;
    }
    return fail("invalid type: " + describe_json_value(value) + ", expected a sequence of bytes");
}

// Takes over the pixels without copying them when the caller moves them in. An Image made here has
// nonzero sides and exactly width * height * 4 bytes, which code that copies rows by those sides
// relies on.
Result<std::shared_ptr<Image>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height) {
    if (width == 0 || height == 0) return make_error("an image must be at least 1 x 1 pixels");
    if (!within_limits(width, height)) {
        return make_error("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is too large: " + limits_text());
    }
    // Widened before multiplying, so that the product is not cut to 32 bits. For 2 x 3 pixels it
    // is 24 bytes.
    std::size_t wanted = std::size_t(width) * height * 4;
    if (rgba.size() != wanted) {
        return make_error("the RGBA data has " + std::to_string(rgba.size()) + " bytes, but an image of " +
                          std::to_string(width) + " x " + std::to_string(height) + " pixels needs " +
                          std::to_string(wanted));
    }
    auto image = std::make_shared<Image>();
    image->width = width;
    image->height = height;
    image->rgba = std::move(rgba);
    return image;
}

// Feeds the encoded bytes to a GdkPixbufLoader and copies the decoded pixels into an Image. The
// loader is closed and released on success and on failure alike, and the errors are sorted out
// after that.
Result<std::shared_ptr<Image>> decode_image(const std::vector<std::uint8_t>& encoded) {
    if (encoded.empty()) return make_error("no image data");
    if (encoded.size() > kMaxImageBytes) return make_error(too_many_bytes_text());
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The size comes with the header, before the pixels: an image over the
    // limits is refused before it is decoded by feeding the loader no more.
    SizeCheck size;
    // The handler writes to `size` on this function's stack, which is sound because the loader is
    // released before the function returns.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gint width, gint height, gpointer data) {
                         auto* check = static_cast<SizeCheck*>(data);
                         check->width = width;
                         check->height = height;
                         // The sign is tested before within_limits, whose parameters are unsigned:
                         // -1 would arrive there as a huge number.
                         check->too_large = width <= 0 || height <= 0 || !within_limits(width, height);
                     }),
                     &size);
    GError* error = nullptr;
    constexpr std::size_t kChunk = 64 * 1024;
    bool written = true;
    // Feeding in pieces lets the loop stop soon after the header has given the size. 150000 bytes
    // go in as 65536, 65536 and 18928.
    for (std::size_t offset = 0; offset < encoded.size() && written && !size.too_large; offset += kChunk) {
        std::size_t length = std::min(kChunk, encoded.size() - offset);
        written = gdk_pixbuf_loader_write(loader, encoded.data() + offset, length, &error);
    }
    // A loader must be closed before its last reference goes, even after a failure. If a write
    // failed, `error` is already set and must not be set twice, so null is passed instead.
    bool closed = gdk_pixbuf_loader_close(loader, written && !size.too_large ? &error : nullptr);
    // Copied now, because the message belongs to the error that the next line frees.
    std::string reason = error ? error->message : "not an image in a known format";
    g_clear_error(&error);
    // The pixbuf belongs to the loader, so its pixels have to be copied before the loader is
    // released. `too_large` is tested again, as a short input may be recognised only while
    // closing.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    std::shared_ptr<Image> image;
    if (!size.too_large && written && closed && pixbuf) image = image_from_pixbuf(pixbuf);
    g_object_unref(loader);
    if (size.too_large) {
        return make_error("an image of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                          " pixels is too large: " + limits_text());
    }
    if (!image) return make_error("could not decode the image: " + reason);
    return image;
}

// An image argument is either a rid or encoded bytes; raw pixels are not accepted here. A number
// that fits no rid, such as -1 or 5000000000, falls through to the last error.
Result<std::shared_ptr<Image>> image_from_argument(const nlohmann::json& value, std::string_view command,
                                                   std::string_view name) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
        return resource_table().get<Image>(static_cast<std::uint32_t>(value.get<std::uint64_t>()), "Image");
    }
    // A page may read no file through an image: the rid or the bytes only.
    if (value.is_string()) return make_error(kPathRefused);
    if (value.is_array() || value.is_object()) {
        auto bytes = read_byte_values(value, command, name);
        if (!bytes) return error_of(bytes);
        return decode_image(*bytes);
    }
    return make_error(invalid_args_text(
        name, command,
        "invalid type: " + describe_json_value(value) + ", expected the rid of an image or image bytes"));
}

namespace {

nlohmann::json rid_answer(const std::shared_ptr<Image>& image) { return nlohmann::json(resource_table().add(image)); }

// Holds no state: the images live in the resource table, and commands after the first find them by
// rid.
class ImagePlugin : public CorePlugin {
public:
    std::string_view name() const override { return "image"; }

    bool handle(std::string_view command, Invoke&& call) override {
        static const CommandTable<ImagePlugin> commands = {
            {"new", &ImagePlugin::create},
            {"from_bytes", &ImagePlugin::from_bytes},
            {"from_path", &ImagePlugin::from_path},
            {"size", &ImagePlugin::size},
        };
        // Kept out of the table because it answers with ready JSON text through the resolver
        // instead of returning a Reply.
        if (command == "rgba") {
            answer_rgba(Request(call, name(), command));
            return true;
        }
        return dispatch(*this, commands, command, call);
    }

private:
    Reply create(const Request& request) {
        // Read as plain JSON, since read_byte_values has to see whether it is an array or an
        // object.
        auto rgba_value = request.arg<nlohmann::json>("rgba");
        if (!rgba_value) return error_of(rgba_value);
        auto width = request.arg<std::uint32_t>("width");
        if (!width) return error_of(width);
        auto height = request.arg<std::uint32_t>("height");
        if (!height) return error_of(height);
        auto rgba = read_byte_values(*rgba_value, request.key, "rgba");
        if (!rgba) return error_of(rgba);
        auto image = image_from_rgba(std::move(*rgba), *width, *height);
        if (!image) return error_of(image);
        return rid_answer(*image);
    }

    Reply from_bytes(const Request& request) {
        auto value = request.arg<nlohmann::json>("bytes");
        if (!value) return error_of(value);
        auto bytes = read_byte_values(*value, request.key, "bytes");
        if (!bytes) return error_of(bytes);
        auto image = decode_image(*bytes);
        if (!image) return error_of(image);
        return rid_answer(*image);
    }

    // Granted, as the command exists, but a page's image never comes from a
    // file: whichever path is given, existing or not, the answer is the same.
    Reply from_path(const Request& request) {
        auto path = request.arg<std::string>("path");
        if (!path) return error_of(path);
        return make_error(kPathRefused);
    }

    Reply size(const Request& request) {
        auto image = find_image(request);
        if (!image) return error_of(image);
        return nlohmann::json{{"width", (*image)->width}, {"height", (*image)->height}};
    }

    // The pixels as a JSON array of byte values, written out directly: a
    // JSON value per byte would take some sixteen times the image's size.
    void answer_rgba(const Request& request) {
        auto image = find_image(request);
        if (!image) {
            request.call.resolver.reject(image.error());
            return;
        }
        // Built once, on the first call, and then shared: the text of each value from 0 to 255.
        static const std::array<std::string, 256> numbers = [] {
            std::array<std::string, 256> texts;
            for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = std::to_string(i);
            return texts;
        }();
        const auto& rgba = (*image)->rgba;
        std::string text;
        // A byte takes at most three digits and a comma, and the brackets take two more, so the
        // text never has to grow. Pixels 255, 0 reserve 10 characters and use 7, as `[255,0]`.
        text.reserve(rgba.size() * 4 + 2);
        text += '[';
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            if (i > 0) text += ',';
            text += numbers[rgba[i]];
        }
        text += ']';
        request.call.resolver.resolve_json(std::move(text));
    }

    Result<std::shared_ptr<Image>> find_image(const Request& request) {
        auto rid = request.arg<std::uint32_t>("rid");
        if (!rid) return error_of(rid);
        return resource_table().get<Image>(*rid, "Image");
    }
};

}  // namespace

std::unique_ptr<CorePlugin> make_image_plugin(Application&) { return std::make_unique<ImagePlugin>(); }

}  // namespace webframe
