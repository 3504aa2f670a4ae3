#pragma once
// Runs the real `lumenfold` binary isolated (its home comes from a passwd fixture), with every
// tool it may start faked on PATH and, when wanted, a harmless stand-in for a running daemon.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

class CliFixture {
public:
    CliFixture() {
        for (const char* tool : {"adb", "systemctl", "pgrep", "ps", "kill", "pkill", "ss", "ip", "setsid", "wlr-randr", "xrandr", "kscreen-doctor",
                                 "gdctl", "gsettings", "gdbus", "busctl", "qdbus", "qdbus6", "niri", "swaymsg", "hyprctl", "wl-mirror"})
            tools.add(tool);
        daemon_stopped();
    }
    ~CliFixture() { stop_stand_in(); }
    CliFixture(const CliFixture&) = delete;
    CliFixture& operator=(const CliFixture&) = delete;

    // pgrep lists a live process of the test's own (a sleeping child), so the daemon "runs".
    void daemon_running() {
        if (stand_in_ < 0) {
            stand_in_ = ::fork();
            if (stand_in_ == 0) {
                ::execl("/bin/sleep", "sleep", "300", nullptr);
                ::_exit(127);
            }
        }
        tools.add("pgrep", {.stdout_text = std::to_string(stand_in_) + "\n"});
    }
    void daemon_stopped() { tools.add("pgrep", {.exit_code = 1}); }

    // Standard output of `lumenfold args...` (bounded: the run is killed after a minute).
    std::string run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        auto command = isolated_command(home.path(), scratch.path(), LUMENFOLD_CLI_BINARY, std::move(args));
        command.extra_env.insert(command.extra_env.end(), extra_env.begin(), extra_env.end());
        command.timeout = std::chrono::seconds(60);
        auto finished = process::run(command);
        if (!finished) return "<could not run: " + finished.error().message + ">";
        last_stderr = finished->stderr_text();
        last_exit = finished->exit_code;
        return finished->stdout_text();
    }

    std::filesystem::path config_file() const { return home.config_dir() / "config.json"; }
    void write_config(const nlohmann::json& config) { write_file(config_file(), config.dump(2)); }
    nlohmann::json read_config() const { return nlohmann::json::parse(read_file(config_file()), nullptr, false); }

    TempHome home;
    TempDir scratch;
    FakeTools tools;
    std::string last_stderr;
    int last_exit = -1;

private:
    void stop_stand_in() {
        if (stand_in_ <= 0) return;
        ::kill(stand_in_, SIGKILL);
        ::waitpid(stand_in_, nullptr, 0);
        stand_in_ = -1;
    }
    pid_t stand_in_ = -1;
};

// A settings file with every global key set and the given devices.
inline nlohmann::json config_with(const std::string& active_model, std::uint32_t width, std::uint32_t height, nlohmann::json devices) {
    return {{"client_ip", "127.0.0.1"},
            {"client_width", width},
            {"client_height", height},
            {"latency_threshold_ms", 25},
            {"display_scale", 1.0},
            {"display_mode", "extend"},
            {"display_placement", "left"},
            {"fps", 60},
            {"bitrate", 8000000},
            {"active_device_model", active_model},
            {"encoder_preset", 1},
            {"video_codec", "auto"},
            {"encoder_mode", "auto"},
            {"update_manifest_url", ""},
            {"allow_insecure_update_urls", false},
            {"devices", std::move(devices)}};
}

inline nlohmann::json device_entry(const std::string& model, std::uint32_t width, std::uint32_t height, std::uint32_t max_fps) {
    return {{"model", model}, {"ip", "192.168.1.30"}, {"width", width}, {"height", height}, {"fps", 60}, {"max_width", 2560}, {"max_height", 1600},
            {"max_fps", max_fps}};
}

}  // namespace lumenfold::testing
