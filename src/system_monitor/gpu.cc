#include "system_monitor/gpu.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "common/process.h"
#include "common/text.h"
#include "common/utf8.h"

namespace kelvo::system_monitor {
namespace {

constexpr auto kSamplePause = std::chrono::milliseconds(2500);
constexpr double kMebibyte = 1048576.0;

const std::vector<std::string> kQueryArguments = {
    "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,driver_version,pci.bus_id,"
    "utilization.encoder,utilization.decoder",
    "--format=csv,noheader,nounits"};
const std::vector<std::string> kProcessArguments = {"pmon", "-c", "1", "-s", "u"};

nlohmann::json figure(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

std::vector<std::string_view> split_commas(std::string_view line) {
    std::vector<std::string_view> columns;
    while (true) {
        std::size_t comma = line.find(',');
        columns.push_back(common::trim_white_space(line.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return columns;
}

std::optional<std::string> trimmed_text(const std::string& path) {
    auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    return std::string(common::trim_white_space(*text));
}

std::optional<double> number_in(const std::string& path) {
    auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    return parse_trimmed_number(*text);
}

// A decimal text beyond the range of a double reads as its nearest value:
// an infinity, or a zero for a text too small.
double out_of_range_value(std::string_view text) {
    bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::size_t exponent = text.find_first_of("eE");
    bool tiny = false;
    if (exponent != std::string_view::npos) {
        tiny = exponent + 1 < text.size() && text[exponent + 1] == '-';
    } else {
        tiny = text.substr(0, text.find('.')).find_first_not_of('0') == std::string_view::npos;
    }
    double magnitude = tiny ? 0.0 : HUGE_VAL;
    return negative ? -magnitude : magnitude;
}

std::uint64_t unix_seconds_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

struct GpuSampleCache {
    std::mutex mutex;
    std::optional<nlohmann::json> value;
};

GpuSampleCache& cache() {
    static GpuSampleCache instance;
    return instance;
}

[[noreturn]] void gpu_sampler_loop() {
    Root root("/");
    while (true) {
        nlohmann::json sample =
            sample_gpus(root, [](const std::string& program, const std::vector<std::string>& arguments) {
                return command_stdout(program, arguments);
            });
        {
            std::lock_guard lock(cache().mutex);
            if (cache().value) cache().value = std::move(sample);
        }
        std::this_thread::sleep_for(kSamplePause);
    }
}

void start_gpu_sampler() {
    std::thread(gpu_sampler_loop).detach();
    std::lock_guard lock(cache().mutex);
    cache().value = nlohmann::json{{"gpus", nlohmann::json::array()}, {"procs", nlohmann::json::object()}};
}

}  // namespace

std::string command_stdout(const std::string& program, const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit) {
    common::Command command;
    command.argv.push_back(program);
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    command.input = common::Command::Input::Null;
    auto finished = common::run(command, limit);
    if (!finished) return "";
    return common::utf8_lossy(finished->output);
}

std::optional<double> parse_trimmed_number(std::string_view text) {
    text = common::trim_white_space(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    // from_chars also reads "nan(chars)", which is no decimal number here.
    if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return out_of_range_value(text);
    if (error != std::errc()) return std::nullopt;
    return value;
}

nlohmann::json nvidia_records(std::string_view query_output) {
    nlohmann::json gpus = nlohmann::json::array();
    for (std::string_view line : split_lines(query_output)) {
        auto columns = split_commas(line);
        if (columns.size() < 8) continue;
        auto column = [&](std::size_t index) { return index < columns.size() ? columns[index] : std::string_view(); };
        auto number_or_zero = [&](std::size_t index) { return parse_trimmed_number(column(index)).value_or(0.0); };
        auto memory = [&](std::size_t index) {
            auto value = parse_trimmed_number(column(index));
            return value ? *value * kMebibyte : 0.0;
        };
        nlohmann::json util = figure(number_or_zero(2));
        gpus.push_back(nlohmann::json{
            {"id", "nv" + std::string(column(0))},
            {"vendor", "nvidia"},
            {"name", std::string(column(1))},
            {"util", util},
            {"engines",
             {{"3D", util}, {"VideoEncode", figure(number_or_zero(8))}, {"VideoDecode", figure(number_or_zero(9))}}},
            {"ded_used", figure(memory(3))},
            {"ded_total", figure(memory(4))},
            {"temp", figure(parse_trimmed_number(column(5)))},
            {"driver", std::string(column(6))},
            {"location", std::string(column(7))},
        });
    }
    return gpus;
}

void merge_process_use(std::string_view pmon_output, nlohmann::json& procs) {
    for (std::string_view line : split_lines(pmon_output)) {
        if (!line.empty() && line.front() == '#') continue;
        auto columns = split_white_space(line);
        if (columns.size() < 4) continue;
        auto pid = parse_u32_allowing_plus(columns[1]);
        auto use = parse_trimmed_number(columns[3]);
        if (!pid || !use) continue;
        std::string key = std::to_string(*pid);
        double current = 0;
        if (auto found = procs.find(key); found != procs.end() && found->is_number()) current = found->get<double>();
        procs[key] = figure(std::max(current, *use));
    }
}

nlohmann::json drm_records(const Root& root) {
    nlohmann::json gpus = nlohmann::json::array();
    std::string base = root.at("/sys/class/drm/");
    auto listing = list_folder(base);
    if (!listing) return gpus;
    for (const FolderEntry& entry : *listing) {
        std::string name = common::utf8_lossy(entry.name);
        if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
        std::string device = base + entry.name + "/device";
        std::string vendor = trimmed_text(device + "/vendor").value_or("");
        if (vendor == "0x10de") continue;
        std::string label = vendor == "0x1002" ? "AMD Radeon" : vendor == "0x8086" ? "Intel Graphics" : "GPU";
        nlohmann::json util = figure(number_in(device + "/gpu_busy_percent"));
        std::optional<double> temperature;
        if (auto monitors = list_folder(device + "/hwmon"); monitors && !monitors->empty()) {
            if (auto milli = number_in(device + "/hwmon/" + monitors->front().name + "/temp1_input")) {
                temperature = *milli / 1000.0;
            }
        }
        nlohmann::json location = nullptr;
        if (auto resolved = canonical_path(device)) {
            location = common::utf8_lossy(resolved->substr(resolved->rfind('/') + 1));
        }
        gpus.push_back(nlohmann::json{
            {"id", name},
            {"vendor", common::utf8_lossy(vendor)},
            {"name", label},
            {"util", util},
            {"engines", {{"3D", util}}},
            {"ded_used", figure(number_in(device + "/mem_info_vram_used"))},
            {"ded_total", figure(number_in(device + "/mem_info_vram_total"))},
            {"temp", figure(temperature)},
            {"location", location},
        });
    }
    return gpus;
}

nlohmann::json sample_gpus(const Root& root, const CommandRunner& run) {
    nlohmann::json gpus = nvidia_records(run("nvidia-smi", kQueryArguments));
    nlohmann::json procs = nlohmann::json::object();
    if (!gpus.empty()) merge_process_use(run("nvidia-smi", kProcessArguments), procs);
    for (auto& record : drm_records(root)) gpus.push_back(std::move(record));
    return nlohmann::json{{"gpus", std::move(gpus)}, {"procs", std::move(procs)}, {"t", unix_seconds_now()}};
}

nlohmann::json gpu_cache_copy() {
    static std::once_flag started;
    std::call_once(started, start_gpu_sampler);
    std::lock_guard lock(cache().mutex);
    return *cache().value;
}

}  // namespace kelvo::system_monitor
