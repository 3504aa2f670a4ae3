#include "common/log/log.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>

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
    spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %5l %n: %v", spdlog::pattern_time_type::utc);
    const char* env = std::getenv("SPDLOG_LEVEL");
    spdlog::cfg::helpers::load_levels(env && *env ? std::string(env) : default_filter);
    spdlog::flush_on(spdlog::level::trace);
}

void add_sink(spdlog::sink_ptr sink) { shared_sinks()->add_sink(std::move(sink)); }
void remove_sink(const spdlog::sink_ptr& sink) { shared_sinks()->remove_sink(sink); }

}  // namespace lumenfold::log
