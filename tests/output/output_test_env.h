/*
 * Builds a test fixture whose OutputEnv hooks read the fixture's public fields at call time, so a
 * test edits those fields, calls the code under test, then inspects tool calls, logs, recorded
 * pauses and touch mappings. RecordingClock stands in for time, and mutex_ guards the deferred
 * bodies and the kscreen answer queue that the hooks and the test share.
 */
#pragma once
// A fixed desktop for output-layer tests: fake tools alone on PATH (a tool that is not added
// cannot be started), a clock that records every pause instead of waiting, and background
// bodies that run inline or wait until the test runs them.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/output/output_env.h"
#include "common/output/output_state.h"
#include "tests/support/fake_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::output::testing {

// Time starts at the clock's zero point and moves only through sleep_for, so nothing ever really
// waits.
class RecordingClock final : public Clock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(duration how_long) override {
        std::lock_guard lock(mutex_);
        // Pauses are recorded as whole milliseconds, truncated, while now_ advances by the exact
        // duration.
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(how_long).count());
        now_ += how_long;
    }
    std::vector<long long> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Clears the recorded pauses only; now_ keeps its value, so later now() readings keep
    // increasing.
    void clear() {
        std::lock_guard lock(mutex_);
        sleeps_.clear();
    }

private:
    mutable std::mutex mutex_;
    time_point now_{};
    std::vector<long long> sleeps_;
};

struct StartedThread {
    std::string name;
    std::function<void()> body;
};

class OutputTest {
public:
    // tools is declared before path_, so it is built first and its bin directory exists when PATH
    // is pointed at it; keep that order. Names in recorded_env go to FakeTools, and tests read
    // those variables from each recorded call's env.
    explicit OutputTest(std::vector<std::string> recorded_env = {}) : tools(std::move(recorded_env)), path_("PATH", tools.bin_dir().string()) {
        // Run as root, the tests start the user's programs (wl-mirror) as this fixture's uid 1000.
        tools.open_to_all_accounts();
        context.username = "tester";
        context.home = home.path();
        context.uid = 1000;
        context.gid = 1000;
        context.runtime_dir = (home.path() / "run").string();
        context.session_type = "wayland";
        context.wayland_display = "wayland-1";
        env.clock = &clock;
        // Hooks capture this and return the members' current values, so changes a test makes after
        // construction reach the code under test.
        env.user_context = [this] { return context; };
        env.display_backend = [this] { return backend; };
        env.settings = [this] { return settings; };
        env.virtual_output_name = [this] { return name; };
        env.anchor_geometry = [this](const std::string&) { return anchor; };
        env.primary_geometry = [this] { return primary; };
        env.kscreen_output_geometry = [this](const std::string&) -> std::optional<DisplayGeometry> {
            std::lock_guard lock(mutex_);
            // The front pops only while another answer remains: a queue {A, B} answers A, then B
            // for every later call; an empty queue answers nullopt.
            if (kscreen_geometries.empty()) return std::nullopt;
            auto g = kscreen_geometries.front();
            if (kscreen_geometries.size() > 1) kscreen_geometries.pop_front();
            return g;
        };
        env.real_display_geometries = [this] { return reals; };
        env.start_thread = [this](const std::string& thread_name, std::function<void()> body) {
            // Inline bodies run on the caller's thread before start_thread returns.
            if (run_threads_inline) {
                started_names.push_back(thread_name);
                body();
            } else {
                std::lock_guard lock(mutex_);
                deferred.push_back({thread_name, std::move(body)});
            }
        };
        env.touch_mapping_sink = [this](const TouchMapping& mapping) { measured.push_back(mapping); };
        env.drm_class_dir = home.path() / "sys/class/drm";
        // The flag is process-wide, so each fixture sets it back to true; tests of GNOME's
        // postponed first layout clear it themselves.
        GNOME_INITIAL_CONFIG_APPLIED = true;
    }

    // Runs (and forgets) the deferred bodies named `thread_name`, in start order.
    void run_deferred(const std::string& thread_name) {
        // Bodies run only after the lock is released, since a body that defers another thread
        // takes mutex_ again; bodies deferred that way stay queued for a later call.
        std::vector<StartedThread> chosen;
        {
            std::lock_guard lock(mutex_);
            for (auto it = deferred.begin(); it != deferred.end();) {
                if (it->name == thread_name) {
                    chosen.push_back(std::move(*it));
                    it = deferred.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& thread : chosen) thread.body();
    }

    // Call lines of one program, "program arg1 arg2 ...".
    std::vector<std::string> lines_of(const std::string& program) const {
        std::vector<std::string> out;
        // Requiring the bare name or the name plus a space keeps lines_of("gdctl") from matching a
        // program such as gdctlx.
        for (const auto& line : tools.call_lines())
            if (line == program || line.starts_with(program + " ")) out.push_back(line);
        return out;
    }

    lumenfold::testing::FakeTools tools;
    lumenfold::testing::TempDir home;
    lumenfold::testing::LogCapture logs;
    RecordingClock clock;
    UserContext context;
    DisplayBackend backend = DisplayBackend::Wlroots;
    OutputSettings settings;
    std::string name = "DVI-I-1";
    DisplayGeometry anchor{.x = 0, .y = 0, .width = 1920, .height = 1080};
    DisplayGeometry primary{.x = 0, .y = 0, .width = 1920, .height = 1080};
    std::deque<std::optional<DisplayGeometry>> kscreen_geometries;  // answers in turn; the last one repeats
    std::vector<DisplayGeometry> reals;
    bool run_threads_inline = true;
    std::vector<std::string> started_names;
    std::vector<StartedThread> deferred;
    std::vector<TouchMapping> measured;
    OutputEnv env;

private:
    lumenfold::testing::ScopedEnv path_;
    std::mutex mutex_;
};

}  // namespace lumenfold::output::testing
