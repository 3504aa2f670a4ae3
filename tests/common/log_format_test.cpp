// The written form of a log line: what reaches the terminal or the journal.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "common/log/log.h"
#include "tests/support/temp_dir.h"

namespace lumenfold {
namespace {

// The text after "lumenfold_daemon: " of everything written while the sink was attached.
class WrittenLines {
public:
    WrittenLines() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        log::add_sink(sink_);
        log::init();  // hands the line format to every sink, this one included
    }
    ~WrittenLines() { log::remove_sink(sink_); }

    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(LogFormat, ToolTextCannotMoveTheCursorNorPassForALineOfItsOwn) {
    testing::ScopedEnv default_filter("SPDLOG_LEVEL", std::nullopt);
    struct Case {
        std::string message;
        std::string written;  // after the target's name, up to the line end
    };
    const Case cases[] = {
        // kscreen-doctor's colour codes: the escape goes, the rest stays readable.
        {"Output: 2 \x1b[01;32mDVI-I-1\x1b[0;0m enabled", "Output: 2 [01;32mDVI-I-1[0;0m enabled\n"},
        // A forged line is indented under the real one; carriage return, bell and C1 go.
        {"first\n2026-12-13T00:00:00.000000Z  info lumenfold_daemon: forged\r",
         "first\n\t2026-12-13T00:00:00.000000Z  info lumenfold_daemon: forged\n"},
        {"bell\a tab\t c1\xc2\x9b" "31m end\n", "bell tab c131m end\n"},
        // Bytes that are not UTF-8 are shown as replacement characters.
        {"name \xff\xfe", "name \xef\xbf\xbd\xef\xbf\xbd\n"},
        {"plain text", "plain text\n"},
    };
    for (const auto& c : cases) {
        WrittenLines written;
        log::daemon().info("{}", c.message);
        const auto text = written.text();
        const auto after = text.find("lumenfold_daemon: ");
        ASSERT_NE(after, std::string::npos) << text;
        EXPECT_EQ(text.substr(after + 18), c.written) << ::testing::PrintToString(c.message);
        EXPECT_TRUE(text.starts_with("20")) << text;  // the time stamp starts the line
    }
}

}  // namespace
}  // namespace lumenfold
