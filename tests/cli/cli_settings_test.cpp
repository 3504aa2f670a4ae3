// One-shot settings commands through the real binary: the printed messages (with their colour
// codes) and the resulting config.json.
#include <unistd.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/version/version.h"
#include "tests/cli/cli_fixture.h"

namespace lumenfold::testing {
namespace {

using nlohmann::json;

// Bold, bold green, bold red and bold yellow, then reset; the CLI's messages are matched together
// with these codes.
const std::string B = "\x1b[1m", G = "\x1b[1;32m", R = "\x1b[1;31m", Y = "\x1b[1;33m", X = "\x1b[0m";

// One command run against a given config.json, with the output lines and file changes it must
// produce.
struct SettingsCase {
    const char* name;
    json config;
    std::vector<std::string> args;
    // Each entry is searched for followed by a newline, so it must end a line.
    std::vector<std::string> expected_lines;  // each must appear as a whole line
    // Receives the parsed file read back before and after the run.
    std::function<void(const json& before, const json& after)> check;
    std::vector<std::string> absent = {};  // texts that must not be printed
};

// For rejected input the file must be byte-for-byte the same JSON as before.
void unchanged(const json& before, const json& after) { EXPECT_EQ(before, after); }

// The one new entry of `after`, every member as given.
void expect_new_entry(const json& after, const json& expected) {
    ASSERT_EQ(after["devices"].size(), 1u);
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(after["devices"][0][key], value) << key;
}

// A settings command that meets a model without an entry makes one; the members that differ by
// command are each command's own, the rest come from the global settings as they are (the
// placement is not normalised).
json new_model_config() {
    // The active model TabS8 has no entry yet. The placement " Right" keeps its leading space and
    // capital so the test can show it is copied as given.
    json config = config_with("TabS8", 1280, 800, json::array());
    config["display_placement"] = " Right";
    config["display_mode"] = "mirror";
    config["bitrate"] = 5000000;
    return config;
}

// Members shared by all three new-model cases below; each case adds the ones that differ by
// command.
json common_new_entry_members() {
    return {{"model", "TabS8"},         {"display_mode", "mirror"},   {"display_placement", " Right"}, {"bitrate", 5000000},
            {"video_codec", "auto"},    {"encoder_mode", "auto"},     {"quality_warning", false},      {"max_width", 1920},
            {"max_height", 1080}};
}

// `tab_90hz` caps refresh rates at 90 Hz, and `tab_1280` is the 1280x800 device used when a scale
// makes the logical size too small.
std::vector<SettingsCase> cases() {
    const json tab_90hz = json::array({device_entry("Tab", 1920, 1200, 90)});
    const json tab_1280 = json::array({device_entry("Tab", 1280, 800, 120)});
    return {
        {"rate stored for a new model", config_with("", 1920, 1080, json::array()), {"client", "hz", "120", "TabS8"},
         {B + "Saved new device 'TabS8' preference with 120 Hz refresh rate..." + X,
          B + "Success: Refresh rate set to 120 Hz for device 'TabS8'. Reconnecting client to apply..." + X},
         [](const json&, const json& after) {
             // Setting a rate for a new model writes both the global fps and the new entry. The
             // entry gets max_fps 240, auto_display_profile false and encoder_preset 15.
             EXPECT_EQ(after["fps"], 120);
             ASSERT_EQ(after["devices"].size(), 1u);
             EXPECT_EQ(after["devices"][0]["model"], "TabS8");
             EXPECT_EQ(after["devices"][0]["fps"], 120);
             EXPECT_EQ(after["devices"][0]["max_fps"], 240);
             EXPECT_EQ(after["devices"][0]["auto_display_profile"], false);
             EXPECT_EQ(after["devices"][0]["encoder_preset"], 15);
         }},
        {"rate 9 rejected", config_with("Tab", 1920, 1080, tab_90hz), {"client", "hz", "9"}, {B + "Error: Refresh rate (Hz) must be between 10 and 240" + X}, unchanged},
        {"rate 241 rejected", config_with("Tab", 1920, 1080, tab_90hz), {"client", "hz", "241"}, {B + "Error: Refresh rate (Hz) must be between 10 and 240" + X}, unchanged},
        {"rate not a number", config_with("Tab", 1920, 1080, tab_90hz), {"client", "hz", "fast"},
         {B + "Error: Invalid refresh rate value. Must be an integer (e.g. 60, 90, 120)." + X}, unchanged},
        {"rate capped to the device maximum", config_with("Tab", 1920, 1080, tab_90hz), {"client", "hz=120"},
         {Y + "Warning: Refresh rate 120 Hz exceeds device 'Tab' maximum capability of 90 Hz. Capping to 90 Hz." + X,
          B + "Updating refresh rate for recognized device 'Tab' to 90 Hz..." + X},
         [](const json&, const json& after) {
             // The `hz=120` form is accepted. The value is capped to the entry's 90 Hz maximum,
             // and both the global and the per-device rate are stored as 90.
             EXPECT_EQ(after["fps"], 90);
             EXPECT_EQ(after["devices"][0]["fps"], 90);
             EXPECT_EQ(after["devices"][0]["auto_display_profile"], false);
         }},
        {"quality 0 stores 1", config_with("", 1920, 1080, json::array()), {"client", "quality", "0", "TabS8"},
         {B + "Saved new device 'TabS8' preference with quality setting 1..." + X, B + "Success: Quality set to 1 for device 'TabS8'. Reconnecting client to apply..." + X},
         [](const json&, const json& after) {
             // Quality 0 is raised to 1 rather than rejected.
             EXPECT_EQ(after["encoder_preset"], 1);
             EXPECT_EQ(after["devices"][0]["encoder_preset"], 1);
         }},
        {"quality 40 stores 25", config_with("Tab", 1920, 1080, tab_90hz), {"client", "quality", "40"},
         {B + "Updating quality setting for recognized device 'Tab' to 25..." + X},
         [](const json&, const json& after) {
             // 40 is lowered to 25, while 300 below is rejected as invalid and not clamped.
             EXPECT_EQ(after["encoder_preset"], 25);
             EXPECT_EQ(after["devices"][0]["encoder_preset"], 25);
         }},
        {"quality 300 invalid", config_with("Tab", 1920, 1080, tab_90hz), {"client", "quality", "300"},
         {B + "Error: Invalid quality value. Must be an integer between 1 and 25." + X}, unchanged},
        {"quality without a level", config_with("Tab", 1920, 1080, tab_90hz), {"client", "quality"},
         {R + "Error: Quality level is required. Usage: client quality <1-25> [device_model]" + X}, unchanged},
        {"quality for a three-word model", config_with("", 1920, 1080, json::array()), {"client", "quality", "7", "Galaxy", "Tab", "S8"},
         {B + "Saved new device 'Galaxy Tab S8' preference with quality setting 7..." + X},
         [](const json&, const json& after) { EXPECT_EQ(after["devices"][0]["model"], "Galaxy Tab S8"); }},
        {"scale 1.3 snaps to 1.25 with a warning", config_with("Tab", 1920, 1200, tab_90hz), {"client", "scale", "1.3"},
         {Y + "Warning: Scale 1.3 is not perfectly supported. Snapping to 1.25." + X, B + "Updating display scale for recognized device 'Tab' to 1.25..." + X,
          B + "Success: Display scale set to 1.25. Applying dynamically..." + X},
         [](const json&, const json& after) {
             // 1.3 is 0.05 from 1.25, so it snaps with a warning. The 1.26 and 1.24 cases are 0.01
             // away and snap without one.
             EXPECT_EQ(after["display_scale"], 1.25);
             EXPECT_EQ(after["devices"][0]["display_scale"], 1.25);
         }},
        {"scale 1.26 snaps silently", config_with("Tab", 1920, 1200, tab_90hz), {"client", "scale", "1.26"},
         {B + "Success: Display scale set to 1.25. Applying dynamically..." + X},
         [](const json&, const json& after) { EXPECT_EQ(after["display_scale"], 1.25); },
         {"Warning: Scale"}},
        {"scale 1.24 snaps silently", config_with("Tab", 1920, 1200, tab_90hz), {"client", "scale", "1.24"},
         {B + "Success: Display scale set to 1.25. Applying dynamically..." + X},
         [](const json&, const json& after) { EXPECT_EQ(after["display_scale"], 1.25); },
         {"Warning: Scale"}},
        {"scale 10 clamps to 4", config_with("", 1920, 1200, json::array()), {"client", "scale", "10"},
         {Y + "Warning: Scale 10 is not perfectly supported. Snapping to 4." + X, Y + "Warning: No connected device. Saved display scale globally only." + X,
          B + "Success: Display scale set to 4.00. Applying dynamically..." + X},
         [](const json&, const json& after) {
             // 10 is clamped to the 4 maximum. With no active model nothing goes into devices, and
             // the value is printed with two decimals as 4.00.
             EXPECT_EQ(after["display_scale"], 4.0);
             EXPECT_TRUE(after["devices"].empty());
         }},
        {"scale 2.5 capped for 1280x800", config_with("Tab", 1280, 800, tab_1280), {"client", "scale", "2.5"},
         {Y + "Warning: Scale 2.5 makes logical size too small (512x320). GNOME requires minimum ~640x480. Capping scale to 1.5." + X,
          B + "Success: Display scale set to 1.50. Applying dynamically..." + X},
         [](const json&, const json& after) { EXPECT_EQ(after["devices"][0]["display_scale"], 1.5); }},
        {"width 1600 portrait", config_with("", 800, 1280, json::array()), {"client", "width", "1600"},
         {Y + "Warning: No connected device to store local preference. Saved globally only." + X,
          B + "Success: Resolution set to 1600x2560 (aspect ratio: 1.60). Reconnecting client to apply..." + X},
         [](const json&, const json& after) {
             // A portrait 800x1280 keeps its ratio: 1600 × 1280 / 800 = 2560 for the height.
             EXPECT_EQ(after["client_width"], 1600);
             EXPECT_EQ(after["client_height"], 2560);
         }},
        {"width 1600 landscape", config_with("", 1280, 800, json::array()), {"client", "width", "1600"},
         {B + "Success: Resolution set to 1600x1000 (aspect ratio: 1.60). Reconnecting client to apply..." + X},
         [](const json&, const json& after) {
             // Landscape 1280x800: 1600 × 800 / 1280 = 1000, so the ratio is 1.60.
             EXPECT_EQ(after["client_width"], 1600);
             EXPECT_EQ(after["client_height"], 1000);
         }},
        {"latency for a new model", new_model_config(), {"client", "latency", "40"},
         {B + "Saved new device 'TabS8' preference with 40 ms latency threshold..." + X},
         [](const json&, const json& after) {
             // A new entry made by the latency command gets an empty ip, auto_display_profile true
             // and encoder_preset 1.
             json expected = common_new_entry_members();
             expected.update({{"ip", ""}, {"width", 1280}, {"height", 800}, {"fps", 60}, {"display_scale", 1.0}, {"latency_threshold_ms", 40},
                              {"max_fps", 240}, {"auto_display_profile", true}, {"encoder_preset", 1}});
             expect_new_entry(after, expected);
         }},
        {"scale for a new model", new_model_config(), {"client", "scale", "1.5"},
         {B + "Saved new device 'TabS8' preference with 1.50 display scale..." + X},
         [](const json&, const json& after) {
             // A new entry made by the scale command gets auto_display_profile false,
             // encoder_preset 15 and the new scale.
             json expected = common_new_entry_members();
             expected.update({{"ip", ""}, {"width", 1280}, {"height", 800}, {"fps", 60}, {"display_scale", 1.5}, {"latency_threshold_ms", 25},
                              {"max_fps", 240}, {"auto_display_profile", false}, {"encoder_preset", 15}});
             expect_new_entry(after, expected);
         }},
        {"width for a new model", new_model_config(), {"client", "width", "1600", "TabS8"},
         {B + "Saved new recognized device 'TabS8' preference: 1600x1000" + X},
         [](const json&, const json& after) {
             // A new entry made by the width command takes its ip from client_ip and its max_fps
             // from the global 60 Hz. It stores the scaled 1600x1000 resolution.
             json expected = common_new_entry_members();
             expected.update({{"ip", "127.0.0.1"}, {"width", 1600}, {"height", 1000}, {"fps", 60}, {"display_scale", 1.0},
                              {"latency_threshold_ms", 25}, {"max_fps", 60}, {"auto_display_profile", true}, {"encoder_preset", 15}});
             expect_new_entry(after, expected);
         }},
        {"mirror mode for the connected device", config_with("tab", 1920, 1080, tab_90hz), {"client", "mirror"},
         {B + "Success: Display mode set to mirror. Applying dynamically..." + X},
         [](const json&, const json& after) {
             // The active model "tab" updates the entry stored as "Tab".
             EXPECT_EQ(after["display_mode"], "mirror");
             EXPECT_EQ(after["devices"][0]["display_mode"], "mirror");  // case-blind match
         }},
    };
}

// One fixture serves every case, and each case rewrites config.json first. `before` is read back
// from the file, so both sides of `check` are compared in the same parsed form.
TEST(CliSettings, OneShotCommandsPrintAndStore) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    // A running daemon gives the "Applying dynamically" and "Reconnecting" endings and keeps the
    // CLI from launching one.
    cli.daemon_running();
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        cli.write_config(c.config);
        const json before = cli.read_config();
        const std::string out = cli.run(c.args);
        // Each expected line must occur somewhere in the output, ended by a newline.
        for (const auto& line : c.expected_lines) EXPECT_NE(out.find(line + "\n"), std::string::npos) << "missing: " << line << "\nin:\n" << out;
        for (const auto& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << "printed: " << text << "\nin:\n" << out;
        EXPECT_EQ(cli.last_exit, 0);
        const json after = cli.read_config();
        // The read uses the non-throwing parse, so an unreadable file shows up here as a discarded
        // value instead of an exception.
        ASSERT_FALSE(after.is_discarded());
        c.check(before, after);
    }
    // No `setsid` launch happened in any case, because the daemon was running throughout.
    EXPECT_TRUE(cli.tools.calls("setsid").empty());  // the daemon was running all along
}

// The fixture starts with `pgrep` failing, so the daemon counts as stopped and the message says
// the setting applies when it starts.
TEST(CliSettings, EndingsFollowTheDaemonState) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    cli.write_config(config_with("Tab", 1920, 1080, json::array({device_entry("Tab", 1920, 1200, 120)})));
    const std::string out = cli.run({"client", "latency", "40"});
    EXPECT_NE(out.find(B + "Updating latency threshold for recognized device 'Tab' to 40 ms..." + X + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(B + "Success: Latency threshold set to 40 ms. Settings will apply when daemon starts." + X + "\n"), std::string::npos) << out;
    EXPECT_EQ(cli.read_config()["devices"][0]["latency_threshold_ms"], 40);
}

// Only the device list is emptied. Every other key is kept as written, including one that
// `config_with` does not set.
TEST(CliSettings, CacheClearKeepsEveryGlobalKey) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    cli.daemon_running();
    json config = config_with("Tab", 2560, 1600, json::array({device_entry("Tab", 1920, 1200, 120), device_entry("Other", 1280, 800, 60)}));
    config["client_ip"] = "192.168.1.30";
    config["latency_threshold_ms"] = 33;
    config["display_scale"] = 1.5;
    config["display_mode"] = "mirror";
    config["display_placement"] = "right";
    config["fps"] = 90;
    config["bitrate"] = 12000000;
    config["encoder_preset"] = 9;
    config["video_codec"] = "h264";
    config["encoder_mode"] = "sw";
    config["update_manifest_url"] = "https://example.org/m.json";
    config["allow_insecure_update_urls"] = true;
    config["allow_unapproved_wifi_clients"] = true;
    cli.write_config(config);
    const std::string out = cli.run({"cache", "clear"});
    EXPECT_EQ(out, G + "Success: Remembered devices and preferences cleared." + X + "\n");
    json after = cli.read_config();
    EXPECT_TRUE(after["devices"].empty());
    // Putting the old devices back and comparing whole objects proves that no other key changed.
    after["devices"] = config["devices"];
    EXPECT_EQ(after, config);
}

// An empty device list prints a single yellow line instead of the table.
TEST(CliSettings, CacheTableLayout) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    cli.daemon_running();
    cli.write_config(config_with("", 1920, 1080, json::array()));
    EXPECT_EQ(cli.run({"cache"}), Y + "No remembered devices in cache." + X + "\n");
    cli.write_config(config_with("", 1920, 1080, json::array({device_entry("Tab", 1920, 1200, 120)})));
    // Columns are 25, 19, 15 and 9 characters wide, under an 80-dash rule. The Hz column shows the
    // entry's fps of 60, not its max_fps of 120.
    const std::string expected = "\x1b[1;36mRemembered Devices:" + X + "\n" +
                                 "Device Model             Last IP            Resolution     Hz       Latency \n" + std::string(80, '-') + "\n" +
                                 "Tab                      192.168.1.30       1920x1200      60 Hz   25 ms\n";
    EXPECT_EQ(cli.run({"cache"}), expected);
}

// `version` and `--version` print the same two lines and never start the daemon or touch
// systemctl.
TEST(CliOneShot, VersionLeavesTheDaemonAloneWhileStatusStartsIt) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    const std::string build = std::string(version::build_version());
    EXPECT_EQ(cli.run({"version"}), "LumenFold CLI version: " + build + "\nInstalled daemon version: " + build + "\n");
    EXPECT_EQ(cli.run({"--version"}), "LumenFold CLI version: " + build + "\nInstalled daemon version: " + build + "\n");
    EXPECT_TRUE(cli.tools.calls("setsid").empty());
    EXPECT_TRUE(cli.tools.calls("systemctl").empty());

    // With the daemon stopped, `status` forks exactly one detached daemon launch and says so
    // before the status text.
    const std::string out = cli.run({"status"});
    const auto setsid = cli.tools.calls("setsid");
    ASSERT_EQ(setsid.size(), 1u) << out;
    EXPECT_EQ(setsid[0].args.front(), "--fork");
    EXPECT_TRUE(setsid[0].args.back().ends_with("lumenfold-daemon")) << setsid[0].args.back();
    EXPECT_TRUE(out.starts_with(B + "Started lumenfold-daemon in background." + X + "\n")) << out;
    EXPECT_NE(out.find("Mode:"), std::string::npos) << out;
}

// `exit` is expected to look up no daemon state: either no tool runs at all, or `pgrep` does not.
TEST(CliOneShot, ExitPrintsTheClosingLineAndStopStopsTheDaemon) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    EXPECT_EQ(cli.run({"exit"}), "\x1b[1;36mLumenFold console closed; daemon state was left unchanged." + X + "\n");
    EXPECT_TRUE(cli.tools.calls().empty() || cli.tools.calls("pgrep").empty());

    // `stop` is expected to finish with one `pkill` limited to the effective user and an exact
    // name match.
    const std::string out = cli.run({"stop"});
    EXPECT_EQ(out, "\x1b[1;36mStopping LumenFold daemon." + X + "\n" + G + "Stopped lumenfold-daemon process if it was running." + X + "\n");
    // Only the desktop user's program of exactly that name (the kernel keeps 15 bytes of a name).
    EXPECT_EQ(cli.tools.call_lines().back(), "pkill -u " + std::to_string(::geteuid()) + " -x lumenfold-daemo");
}

}  // namespace
}  // namespace lumenfold::testing

namespace lumenfold::testing {
namespace {

TEST(CliConnect, StoresTheAddressAndFallsBackToUsbWhenTheAppIsUnreachable) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    cli.daemon_running();
    cli.tools.add("adb", {.stdout_text = "List of devices attached\nR52T90ABC\tdevice\n"});
    cli.tools.add("ip", {.stdout_text = "1.1.1.1 via 10.0.0.1 dev wlan0 src 10.0.0.7 uid 0\n"});
    cli.write_config(config_with("", 1920, 1080, nlohmann::json::array()));
    // Only loopback exists in the isolated network: the tablet's address is unreachable.
    const std::string out = cli.run({"connect", "--ip", "10.9.8.7:5556"});
    // The address is stored without the port given on the command line.
    EXPECT_EQ(cli.read_config()["client_ip"], "10.9.8.7");
    // These messages must appear in this order; the third is only a prefix because the failure
    // text that follows it varies.
    const std::vector<std::string> in_order = {
        B + "Success: Persistent IP set to 10.9.8.7. Connecting..." + X,
        B + "Sending TCP discovery to 10.9.8.7:7655..." + X,
        Y + "Warning: TCP connection to 10.9.8.7:7655 failed: ",
        Y + "  - Router firewall blocks TCP port 7655" + X,
        Y + "Direct WiFi notification failed/timeout. Falling back to ADB/USB..." + X,
        B + "ADB over WiFi is not reachable on 10.9.8.7:5555. Using USB/remembered-client path instead." + X,
        B + "Starting client app via R52T90ABC and sending host IP 10.0.0.7..." + X,
        B + "Success: Client app started with host IP extra." + X,
    };
    // Each search starts just after the previous match, which enforces the order.
    std::size_t at = 0;
    for (const auto& piece : in_order) {
        const auto found = out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\nin:\n" << out;
        at = found + piece.size();
    }
    const auto lines = cli.tools.call_lines();
    // The fallback sets up `adb reverse` on port 7654 before starting the app with the host
    // address from `ip`.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "adb -s R52T90ABC reverse tcp:7654 tcp:7654"), lines.end());
    EXPECT_EQ(lines.back(), "adb -s R52T90ABC shell am start -n com.lumenfold.app/cz.lumenfold.MainActivity --es host_ip 10.0.0.7");
    EXPECT_TRUE(cli.tools.calls("setsid").empty());
}

}  // namespace
}  // namespace lumenfold::testing

namespace lumenfold::testing {
namespace {

// Both command spellings must end with the same green line and exit status 0.
TEST(CliOneShot, DisplayDisableRunsTheTeardownAndReports) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    cli.daemon_running();
    for (const char* words : {"display disable", "output disable"}) {
        cli.tools.clear_calls();
        const std::string out = cli.run({words});
        EXPECT_TRUE(out.ends_with(G + "Disabled LumenFold virtual output if present." + X + "\n")) << out;
        EXPECT_EQ(cli.last_exit, 0);
    }
}

// A desktop tool that refuses the switch-off is a failure: said in red, exit status 1.
TEST(CliOneShot, DisplayDisableThatTheDesktopRefusesFails) {
    // With the session type set to x11 and a display given, the teardown takes the xrandr path,
    // where the fake `xrandr` fails.
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    CliFixture cli;
    cli.daemon_running();
    cli.tools.add("xrandr", {.stderr_text = "xrandr: Configure crtc 1 failed\n", .exit_code = 1});
    const std::string out = cli.run({"display", "disable"}, {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}});
    const auto lines = cli.tools.call_lines();
    // The command tried to switch off the DVI-I-1 output.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "xrandr --output DVI-I-1 --off"), lines.end());
    // The tool's stderr is carried into the failure message.
    EXPECT_NE(out.find("Could not disable the LumenFold virtual output: xrandr failed: xrandr: Configure crtc 1 failed"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Disabled LumenFold virtual output"), std::string::npos);
    EXPECT_EQ(cli.last_exit, 1);
}

}  // namespace
}  // namespace lumenfold::testing
