#pragma once
// Collects the log lines (message text only) of every target while alive.
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumenfold::testing {

struct LogLine {
    std::string target;
    std::string level;  // "error", "warning", "info", "debug", "trace"
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<std::string> messages() const;
    bool contains(const std::string& message) const;           // an exact message
    int count_containing(const std::string& fragment) const;  // messages containing the fragment

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace lumenfold::testing
