/*
 * Captures log output in memory. The constructor registers a Sink with the logging layer and the
 * destructor removes it, so only lines logged during a LogCapture's lifetime are kept. The Sink
 * stores each message's logger name, level and text, and every query method works on a copy taken
 * under the sink's mutex.
 */
#include "tests/support/log_capture.h"

#include "common/log/log.h"

namespace lumenfold::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> snapshot() {
        // base_sink holds this same mutex while calling sink_it_, so the copy never sees a
        // half-appended line.
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto level = spdlog::level::to_string_view(msg.level);
        // The logger name, level name and payload are copied into owned strings because the views
        // inside msg do not outlive the call.
        lines_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), std::string(level.begin(), level.end()),
                          std::string(msg.payload.begin(), msg.payload.end())});
    }
    // Nothing is buffered, so there is nothing to flush.
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<LogLine> LogCapture::lines() const { return sink_->snapshot(); }

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (auto& line : lines()) out.push_back(std::move(line.message));
    return out;
}

bool LogCapture::contains(const std::string& message) const {
    for (const auto& line : lines())
        if (line.message == message) return true;
    return false;
}

int LogCapture::count_containing(const std::string& fragment) const {
    int count = 0;
    for (const auto& line : lines())
        if (line.message.find(fragment) != std::string::npos) ++count;
    return count;
}

}  // namespace lumenfold::testing
