// The steps between the start-up benchmark's floor and the shell
// (bench/run_startup_bench.py): each step is the shell's own start-up up to
// one point, cumulative, painting the splash window's top edge as early as
// the shell's code allows at that point, so that the pixel watch timing the
// floor and the shell times each step the same way.
//   startup_steps STEP
// STEP, in the order the shell takes them:
//   libraries   the floor's bare window, in a program that loads every
//               library the shell loads;
//   context     + the application context, built on an 8 MiB thread the
//               main thread waits for, and the rendering defaults;
//   framework   + the framework's application (GTK application, web context
//               with its data folders and cookie store, the app scheme's
//               handler) and the splash window as the shell opens it (its
//               settings, the channel's and its own init scripts), whose
//               page is a plain one of the splash's top colour;
//   splash      + the shell's splash page from the asset store, without its
//               font face (the same page with the @font-face rule taken out);
//   font        + the font: the shell's splash page as it is;
//   main        + the main window and its view created inside setup, loading
//               the start address hidden, with its init scripts.
// The shell itself adds the rest of its setup (managed state, the sign-in
// step, the permission policy, the splash thread).
//
// With STARTUP_STEPS_TIMES=PATH, the program also writes how long the
// steps on its own thread took (microseconds, as JSON), and how long each
// asset takes to decompress (in runs that are not timed by the pixels).
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "floor_window.h"
#include "main/app_main.h"
#include "main/setup.h"
#include "main/start_address.h"
#include "main/title.h"
#include "webframe/app.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Step { Libraries, Context, Framework, Splash, Font, Main };

std::optional<Step> step_named(const std::string& name) {
    static const std::map<std::string, Step> names{{"libraries", Step::Libraries}, {"context", Step::Context},
                                                   {"framework", Step::Framework}, {"splash", Step::Splash},
                                                   {"font", Step::Font},           {"main", Step::Main}};
    auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

// Microseconds per named step, written at the splash's first load.
struct Times {
    Clock::time_point origin = Clock::now();
    std::vector<std::pair<std::string, long long>> entries;

    template <typename Work>
    auto measure(const char* name, Work&& work) {
        auto begin = Clock::now();
        auto result = work();
        entries.emplace_back(name, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count());
        return result;
    }

    void write() const {
        const char* path = std::getenv("STARTUP_STEPS_TIMES");
        if (!path) return;
        FILE* out = std::fopen(path, "w");
        if (!out) return;
        std::fputc('{', out);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::fprintf(out, "%s\"%s\":%lld", i ? "," : "", entries[i].first.c_str(), entries[i].second);
        }
        std::fputs("}\n", out);
        std::fclose(out);
    }
};

Times times;

// The floor's window (bench/startup_floor.cc), unchanged.
int bare_window(int argc, char** argv) {
    times.measure("gtk_init", [&] { return gtk_init_check(&argc, &argv); });
    auto begin = Clock::now();
    bench::show_floor_window();
    times.entries.emplace_back("bare window and view",
                               std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count());
    times.write();
    gtk_main();
    return 0;
}

// Assets compressed here, for the steps that serve a page of their own.
struct OwnAsset {
    std::string key;
    std::string stored;
    std::size_t served_size;
};

OwnAsset compressed(std::string key, const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return {std::move(key), std::move(out), text.size()};
}

// The splash page with its @font-face rule taken out.
std::string splash_without_font(const webframe::AssetStore& store) {
    std::string page = store.get("/splash.html").value_or("");
    auto begin = page.find("@font-face");
    if (begin == std::string::npos) return page;
    auto end = page.find('}', begin);
    page.erase(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
    return page;
}

// The step's asset store: the shell's own, or pages of the step's own with
// the shell's other assets. The tables live until the process ends.
webframe::AssetStore store_for(Step step, const webframe::AssetStore& shell_store) {
    if (step != Step::Framework && step != Step::Splash) return shell_store;
    auto* own = new std::vector<OwnAsset>;
    own->push_back(step == Step::Framework ? compressed("/splash.html", bench::kTopColourPage)
                                           : compressed("/splash.html", splash_without_font(shell_store)));
    auto* entries = new std::vector<webframe::EmbeddedAsset>;
    for (const auto& entry : shell_store.entries()) {
        if (entry.key == "/splash.html") {
            const OwnAsset& page = own->front();
            entries->push_back({"/splash.html", reinterpret_cast<const std::uint8_t*>(page.stored.data()),
                                page.stored.size(), page.served_size});
            continue;
        }
        entries->push_back(entry);
    }
    return webframe::AssetStore({entries->data(), entries->size()});
}

void time_decompression(const webframe::AssetStore& store) {
    for (const auto& entry : store.entries()) {
        std::string name = "decompress " + std::string(entry.key);
        times.measure(name.c_str(), [&] { return store.get(entry.key).has_value(); });
    }
}

int framework_steps(Step step, int argc, char** argv) {
    webframe::AppContext shell_context =
        times.measure("context thread", [] { return kelvo::build_context_on_large_stack(); });
    kelvo::set_rendering_defaults();
    if (step == Step::Context) return bare_window(argc, argv);
    // Timed only on request: the pixel-timed runs decompress nothing the
    // shell would not.
    if (std::getenv("STARTUP_STEPS_TIMES")) time_decompression(shell_context.assets);

    std::vector<std::string> arguments(argv, argv + argc);
    kelvo::SetupArgs args{kelvo::detect_locale_title(), kelvo::choose_start_address(arguments)};
    webframe::AssetStore assets = store_for(step, shell_context.assets);
    auto* app = new webframe::Application(
        webframe::AppContext{shell_context.config, assets, shell_context.access_table});
    auto run_called = Clock::now();
    app->set_setup_hook([step, args, run_called](webframe::Application& running) -> webframe::Status {
        times.entries.emplace_back(
            "application start to setup",
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - run_called).count());
        times.measure("web context", [&] { return running.web_context(); });
        std::string language = kelvo::splash_language();
        auto splash = times.measure("splash window and view",
                                    [&] { return running.create_window(kelvo::splash_window_settings(args, language)); });
        if (!splash) return std::move(splash).take_error();
        if (step == Step::Main) {
            auto main = times.measure("main window and view", [&] {
                return running.create_window(kelvo::main_window_settings(args, language, args.start_address));
            });
            if (!main) return std::move(main).take_error();
        }
        times.write();
        return {};
    });
    auto status = app->run(argc, argv);
    return status ? *status : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Step> step = argc > 1 ? step_named(argv[1]) : std::nullopt;
    if (!step) {
        std::fprintf(stderr, "usage: startup_steps libraries|context|framework|splash|font|main\n");
        return 2;
    }
    if (*step == Step::Libraries) {
        kelvo::set_rendering_defaults();
        return bare_window(1, argv);
    }
    return framework_steps(*step, 1, argv);
}
