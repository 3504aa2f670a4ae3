// Command normalization, the help text and the dispatch of unknown commands.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/settings/encoder_status_file.h"
#include "cli/shell/dispatch.h"
#include "cli/shell/help.h"
#include "cli/shell/normalize.h"
#include "cli/shell/program.h"
#include "cli/update/update_endpoints.h"

namespace lumenfold::cli {
namespace {

TEST(NormalizeCommand, RewritesOptionsEqualsSignsAndConnectIp) {
    // Each case shows one rule. Equals signs become spaces, leading dashes are dropped from option
    // words, and "--ip" or "-ip" before an address is removed. Runs of blanks and tabs collapse to
    // one space, and the ends are trimmed. "-5" keeps its dash because it follows "latency" as a
    // value.
    const std::pair<const char*, const char*> cases[] = {
        {"client hz=120", "client hz 120"},
        {"client latency -5", "client latency -5"},
        {"-h", "h"},
        {"--help", "help"},
        {"update --check", "update check"},
        {"connect --ip 192.168.1.20", "connect 192.168.1.20"},
        {"connect -ip 192.168.1.20:5556", "connect 192.168.1.20:5556"},
        {"connect --ip", "connect ip"},  // no address: the word is only stripped
        {"  client   width\t1600  ", "client width 1600"},
        {"", ""},
        {"client quality 3 Galaxy Tab S8", "client quality 3 Galaxy Tab S8"},
    };
    // The input is printed with any failure so the failing case can be named.
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_command(input), expected) << "input: " << input;
}

TEST(HelpText, MatchesTheDocumentedLayout) {
    // These are the ANSI codes for bold, bold cyan, dark grey and reset.
    const std::string b = "\x1b[1m", c = "\x1b[1;36m", g = "\x1b[90m", r = "\x1b[0m";
    // An entry is a four-space indent, the command column in bold, then the grey description. Each
    // column string is compared byte for byte, so its trailing padding is part of the expected
    // text.
    auto entry = [&](const std::string& column, const std::string& text) { return "    " + b + column + r + g + text + r + "\n"; };
    // Each heading starts with a blank line and is indented two spaces, in cyan.
    auto heading = [&](const std::string& text) { return "\n  " + c + text + r + "\n"; };
    // Only the title is coloured; "Available commands:" is plain.
    std::string expected = c + "LumenFold CLI Controller" + r + "\nAvailable commands:\n";
    expected += heading("General:");
    expected += entry("status               ", "- Show current system status (mode, resolution, device, etc.)");
    expected += entry("codec                ", "- Show or change the video codec preference (auto, hevc, h264)");
    expected += entry("recom                ", "- Show all remembered devices with their settings recommendations");
    expected += entry("cache                ", "- Show all remembered devices and their settings");
    expected += entry("cache clear          ", "- Remove all remembered devices and preferences");
    expected += entry("version              ", "- Show CLI and installed daemon versions");
    // The domain is taken from the constant, so this line follows whatever kVendorWebDomain holds.
    expected += entry("update --check       ", "- Check " + std::string(update::kVendorWebDomain) + " for a daemon update");
    expected += entry("update               ", "- Download, verify, and install the newest daemon AppImage");
    expected += entry("update url [URL]     ", "- Show, set, or clear the update manifest URL");
    expected += entry("rollback             ", "- Switch back to the previous daemon AppImage");
    expected += entry("exit / quit          ", "- Exit this shell; daemon state is left unchanged");
    expected += heading("Daemon Management:");
    expected += entry("daemon               ", "- Show daemon status (user service, running state, resource usage)");
    expected += entry("daemon start         ", "- Start the daemon without sudo");
    expected += entry("daemon stop          ", "- Stop the daemon without sudo");
    expected += entry("daemon restart       ", "- Restart the daemon without sudo");
    expected += entry("daemon enable        ", "- Enable the user service at login");
    expected += entry("daemon disable       ", "- Disable the user service at login");
    expected += heading("Connection:");
    expected += entry("connect <IP>         ", "- Set persistent WiFi IP for connection when USB is offline");
    expected += entry("devices              ", "- List the WiFi devices that may stream and those waiting for approval");
    expected += entry("devices approve <n>  ", "- Let waiting WiFi device <n> (its number or model) stream");
    expected += entry("devices forget <m>   ", "- Withdraw the WiFi approval of model <m>");
    expected += heading("Client App Control:");
    expected += entry("client install       ", "- Install Android client APK to connected device");
    expected += entry("client start         ", "- Start the Android client app");
    expected += entry("client stop          ", "- Stop the Android client app");
    expected += entry("client restart       ", "- Restart the Android client app");
    expected += heading("Client Display Settings:");
    expected += entry("client preset        ", "- Apply the recommended setting for the connected device");
    expected += entry("client width <px>    ", "- Set display width (height is calculated to match ratio/orientation)");
    expected += entry("client hz <rate>     ", "- Set virtual display refresh rate in Hz / target streaming FPS (default: 60)");
    expected += entry("client scale <factor>", "- Set display scale factor (e.g. 1.0, 1.5, 2.0)");
    expected += entry("client latency <ms>  ", "- Set latency write-timeout threshold in milliseconds (default: 25)");
    expected += entry("client quality <1-25> ", "- Set video encoding preset (1=Low Latency, 25=High Quality) (default: 1)");
    expected += entry("client extend        ", "- Set display mode to extend (default)");
    expected += entry("client mirror        ", "- Set display mode to mirror");
    // The whole text is compared at once, so any change in order, spacing or colour fails here.
    EXPECT_EQ(help_text(), expected);
}

TEST(Dispatch, HelpSpellingsAndUnknownCommands) {
    // Each call gets a fresh ShellEnv with only its output stream set, and returns exactly what
    // the command printed.
    auto run = [](const char* line) {
        std::ostringstream out;
        ShellEnv env;
        env.out = &out;
        handle_command(env, line);
        return out.str();
    };
    EXPECT_EQ(run("--help"), help_text());
    // An empty line prints the help, just as "--help" does.
    EXPECT_EQ(run(""), help_text());
    const std::string unknown = "\x1b[1mUnknown command. Type 'help' for options.\x1b[0m\n";
    // Normalization turns "-h" into "h", which is not a command, while "--help" becomes "help".
    EXPECT_EQ(run("-h"), unknown);  // "-h" becomes "h"
    // "client" without a subcommand is not accepted.
    EXPECT_EQ(run("client"), unknown);
    EXPECT_EQ(run("statusx"), unknown);
    // "cache clear" is only recognised with nothing after it.
    EXPECT_EQ(run("cache clear now"), unknown);  // takes no arguments
    // "quit" prints the closing line in bold cyan and nothing else.
    EXPECT_EQ(run("quit"), "\x1b[1;36mLumenFold console closed; daemon state was left unchanged.\x1b[0m\n");
}

TEST(OneShot, CommandsThatRunWithoutTheDaemon) {
    // These are the update, version, rollback and daemon-management forms, including "update url"
    // with or without a URL.
    for (const char* command : {"update", "version", "update url", "update check", "update url https://x.example/m.json", "rollback", "daemon",
                                "daemon update", "daemon update url", "daemon rollback", "daemon stop", "daemon status"})
        EXPECT_TRUE(runs_without_daemon(command)) << command;
    // Status, help, client and connect commands all need the daemon. A near-miss word such as
    // "updates", or "rollback" with an extra argument, does not count as a command that runs
    // without it.
    for (const char* command : {"status", "help", "", "client hz 120", "codec", "connect 10.0.0.2", "updates", "rollback now"})
        EXPECT_FALSE(runs_without_daemon(command)) << command;
}

// "enc" reads the daemon's status line: every software encoder counts as software encoding.
TEST(EncoderStatusText, SoftwareEncodersAreToldApartFromGpuOnes) {
    // Every libopenh264, libx264 or libx265 status counts as software encoding, whichever codec is
    // in the brackets.
    for (const char* status : {"libopenh264 (h264)", "libx264 (h264)", "libx265 (hevc)"}) EXPECT_TRUE(is_software_encoder_status(status)) << status;
    // GPU encoders and an "Unknown" status do not count as software encoding.
    for (const char* status : {"VA-API (hevc)", "NVENC (h264)", "Unknown"}) EXPECT_FALSE(is_software_encoder_status(status)) << status;
}

}  // namespace
}  // namespace lumenfold::cli
