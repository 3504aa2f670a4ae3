#include "common/log/log.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "common/text/text.h"

namespace lumenfold::log {
namespace {

std::shared_ptr<spdlog::sinks::dist_sink_mt>& shared_sinks() {
    static auto sinks = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        dist->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        return dist;
    }();
    return sinks;
}

// The message of a line as it is written out. Messages carry text from tools, files and peers
// (a kscreen-doctor listing comes with colour escapes): every control character is removed, and
// the lines of a multi-line message after the first are indented, so that no message can move
// the terminal's cursor or pass for a line of its own.
class SafeMessage final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        std::size_t start = 0;
        while (true) {
            const auto end = payload.find('\n', start);
            const auto clean = text::strip_control_characters(payload.substr(start, end - start));
            if (start != 0) dest.append(std::string_view("\n\t"));
            dest.append(clean.data(), clean.data() + clean.size());
            if (end == std::string_view::npos) break;
            start = end + 1;
            if (start == payload.size()) break;  // one trailing newline adds nothing
        }
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SafeMessage>(); }
};

std::mutex& creation_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::shared_ptr<spdlog::logger> target(const std::string& name) {
    std::lock_guard lock(creation_mutex());
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sinks());
    spdlog::initialize_logger(logger);  // takes the format and the filter level of its name
    return logger;
}

spdlog::logger& daemon() {
    static std::shared_ptr<spdlog::logger> logger = target(kDaemonTarget);
    return *logger;
}

void init(const std::string& default_filter) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", shared_sinks()));
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<SafeMessage>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %5l %n: %*");
    spdlog::set_formatter(std::move(formatter));
    const char* env = std::getenv("SPDLOG_LEVEL");
    spdlog::cfg::helpers::load_levels(env && *env ? std::string(env) : default_filter);
    spdlog::flush_on(spdlog::level::trace);
}

void add_sink(spdlog::sink_ptr sink) { shared_sinks()->add_sink(std::move(sink)); }
void remove_sink(const spdlog::sink_ptr& sink) { shared_sinks()->remove_sink(sink); }

}  // namespace lumenfold::log
