#include "signin/web_view.h"

namespace kelvo::signin {
namespace {

class WindowWebView final : public shared_signin::WebView {
public:
    explicit WindowWebView(std::shared_ptr<webframe::Window> window) : window_(std::move(window)) {}

    std::optional<std::string> address() override {
        auto address = window_->url();
        if (!address) return std::nullopt;
        return std::move(address).value();
    }

    void clear_website_data(std::function<void(bool)> then) override {
        window_->clear_website_data([then = std::move(then)](webframe::Status status) { then(status.ok()); });
    }

    bool load(const std::string& address) override { return window_->navigate(address).ok(); }

private:
    std::shared_ptr<webframe::Window> window_;
};

}  // namespace

std::shared_ptr<shared_signin::WebView> web_view_of(std::shared_ptr<webframe::Window> window) {
    return std::make_shared<WindowWebView>(std::move(window));
}

}  // namespace kelvo::signin
