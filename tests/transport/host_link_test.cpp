/*
 * Tests the Wi-Fi host link helpers against scripted command-line tools: FakeTools answers as ip
 * or adb and keeps each invocation, so tests check both the result and the exact commands run. The
 * cases cover reading the source address of a route query, parsing environment flags, running adb,
 * parsing the adb device list, and deciding USB availability from a fixture sysfs tree plus adb
 * answers. Pointing PATH at an empty folder makes a tool absent, and a hanging fake adb checks
 * that the time-out ends the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/adb/device_list.h"
#include "daemon/transport/wifi/host_link.h"
#include "tests/support/fake_tools.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/process_watch.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::transport::wifi {
namespace {

using testing::FakeResponse;
using testing::FakeTools;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The word after src is taken only when it is an address: a local route with no src, a src holding
// shell text and empty output all give nullopt.
TEST(HostAddress, SourceFieldOfTheRouteQuery) {
    struct Case {
        std::string output;
        std::optional<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"1.1.1.1 via 192.168.1.1 dev wlan0 src 192.168.1.20 uid 1000 \n    cache \n", "192.168.1.20"},
             {"1.1.1.1 via fe80::1 dev eth0 src 2001:db8::5 metric 1024\n", "2001:db8::5"},
             {"local 1.1.1.1 dev lo table local\n", std::nullopt},
             {"1.1.1.1 dev x src $(reboot) uid 0\n", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.output);
        FakeTools tools;
        tools.add("ip", {.stdout_text = c.output});
        EXPECT_EQ(get_host_ip_address(), c.expected);
        // Each case makes exactly one route query, always to 1.1.1.1.
        EXPECT_EQ(tools.call_lines(), std::vector<std::string>{"ip route get 1.1.1.1"});
    }
}

TEST(HostAddress, NoneWhenIpFailsOrIsMissing) {
    {
        FakeTools tools;
        // A non-zero exit with only an error on stderr yields no address.
        tools.add("ip", {.stderr_text = "RTNETLINK answers: Network is unreachable\n", .exit_code = 2});
        EXPECT_EQ(get_host_ip_address(), std::nullopt);
    }
    TempDir empty;
    // With PATH pointing at an empty folder, ip cannot be found, and the result is nullopt rather
    // than an exception.
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(get_host_ip_address(), std::nullopt);
}

TEST(EnvFlag, OnlyTheListedSpellingsAreTrue) {
    const char* name = "LUMENFOLD_TEST_FLAG";
    // Matching is exact: only the all-lower and all-upper spellings pass, so True and On fail, and
    // surrounding spaces are not trimmed.
    for (const char* value : {"1", "on", "ON", "yes", "YES", "true", "TRUE"}) {
        ScopedEnv flag(name, value);
        EXPECT_TRUE(env_flag(name)) << value;
    }
    for (const char* value : {"", "0", "True", "On", "y", " 1", "true ", "enabled"}) {
        ScopedEnv flag(name, value);
        EXPECT_FALSE(env_flag(name)) << "'" << value << "'";
    }
    // An unset variable counts as false, like an empty one.
    ScopedEnv unset(name, std::nullopt);
    EXPECT_FALSE(env_flag(name));
}

TEST(RunAdb, CapturesOutputOrNothingWhenMissing) {
    {
        FakeTools tools;
        // A non-zero exit is still a finished run: the exit code and both streams come back
        // unchanged.
        tools.add("adb", {.stdout_text = "List of devices attached\n", .stderr_text = "warn", .exit_code = 3});
        const auto finished = run_adb_cmd_as_user({"devices"});
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(finished->exit_code, 3);
        EXPECT_EQ(finished->stdout_bytes, "List of devices attached\n");
        EXPECT_EQ(finished->stderr_bytes, "warn");
        EXPECT_EQ(tools.call_lines(), std::vector<std::string>{"adb devices"});
    }
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    // Only an adb that cannot be found gives nullopt.
    EXPECT_EQ(run_adb_cmd_as_user({"devices"}), std::nullopt);
}

TEST(AdbDeviceList, ReadsSerialStateAndFieldCount) {
    // Lines may end in CRLF or LF, fields split on tabs or spaces, and the trailing blank line
    // gives no entry: the header line is entry 0, then three devices, four in all; the emulator
    // line has 4 fields.
    const auto devices = adb::parse_device_list(
        "List of devices attached\r\nR58M123ABC\tdevice\r\n192.168.1.30:5555\tunauthorized\nemulator-5554 device product:x model:y\n\n");
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[1].serial, "R58M123ABC");
    EXPECT_EQ(devices[1].state, "device");
    EXPECT_EQ(devices[1].fields, 2u);
    EXPECT_EQ(devices[2].state, "unauthorized");
    // A host:port serial marks a network device; a bare serial does not.
    EXPECT_TRUE(adb::is_network_serial(devices[2].serial));
    EXPECT_FALSE(adb::is_network_serial(devices[1].serial));
    EXPECT_EQ(devices[3].fields, 4u);
}

// A fixture /sys/bus/usb/devices tree and scripted adb answers.
struct UsbCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> vendor_files;  // device folder, idVendor content
    std::string adb_devices;
    std::string reverse_list;
    // expected is what is_usb_available must return; adb_calls is the exact command sequence,
    // empty when adb must not run at all.
    bool expected;
    std::vector<std::string> adb_calls;
};

TEST(UsbLink, DetectsAnAndroidPhoneAndKeepsTheTunnel) {
    const std::string usb_phone = "List of devices attached\nR58M123ABC\tdevice\n";
    // Vendor IDs match case-insensitively after trimming spaces and newlines; the tunnel on
    // tcp:7654 is added only when reverse --list lacks it, and a bare tcp:7654 line counts as
    // present. Network-only and unauthorized devices end the check after adb devices.
    const std::vector<UsbCase> cases = {
        {"upper-case vendor with newline matches, tunnel added",
         {{"usb1", "1d6b\n"}, {"1-2", "18D1\n"}},
         usb_phone,
         "",
         true,
         {"adb devices", "adb reverse --list", "adb reverse tcp:7654 tcp:7654"}},
        {"existing tunnel is left alone",
         {{"1-1", "04e8"}},
         usb_phone,
         "UsbFfs tcp:7654 tcp:7654\n",
         true,
         {"adb devices", "adb reverse --list"}},
        {"every maker on the list counts",
         {{"1-1", " 0FCE \n"}},
         "List of devices attached\nXQ123 device usb:1-1 product:pdx model:Xperia\n",
         "",
         true,
         {"adb devices", "adb reverse --list", "adb reverse tcp:7654 tcp:7654"}},
        {"a phone adb knows only over the network is not USB",
         {{"1-1", "18d1\n"}},
         "List of devices attached\n192.168.1.30:5555\tdevice\n",
         "",
         false,
         {"adb devices"}},
        {"an unauthorized phone is not usable",
         {{"1-1", "18d1\n"}},
         "List of devices attached\nR58M123ABC\tunauthorized\n",
         "",
         false,
         {"adb devices"}},
        {"no Android maker on the bus asks adb nothing",
         {{"usb1", "1d6b\n"}, {"1-1", "046d\n"}},
         usb_phone,
         "",
         false,
         {}},
        {"folders without idVendor are skipped", {{"1-1:1.0", ""}, {"1-3", "2717\n"}}, usb_phone, "tcp:7654", true, {"adb devices", "adb reverse --list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sys;
        // is_usb_available takes the devices folder itself, so the fixture copies the layout of
        // /sys/bus/usb/devices inside the temp folder.
        const auto devices = sys.path() / "bus/usb/devices";
        std::filesystem::create_directories(devices);
        for (const auto& [folder, vendor] : c.vendor_files) {
            // An empty vendor means a folder without an idVendor file, like the interface folder
            // 1-1:1.0.
            if (vendor.empty()) std::filesystem::create_directories(devices / folder);
            else write_file(devices / folder / "idVendor", vendor);
        }
        FakeTools tools;
        // Answers are chosen by the arguments; adding the reverse tunnel succeeds with no output.
        tools.add_by_arguments("adb", {{"^devices$", {{.stdout_text = c.adb_devices}}},
                                       {"^reverse --list$", {{.stdout_text = c.reverse_list}}},
                                       {"^reverse tcp:7654 tcp:7654$", {{}}}});
        EXPECT_EQ(is_usb_available(devices), c.expected);
        EXPECT_EQ(tools.call_lines(), c.adb_calls);
    }
}

TEST(UsbLink, FalseWithoutSysfsOrAdb) {
    TempDir sys;
    FakeTools tools;
    tools.add("adb", {.stdout_text = "List of devices attached\nR58M123ABC\tdevice\n"});
    // A missing sysfs folder gives false without running adb.
    EXPECT_FALSE(is_usb_available(sys.path() / "missing"));
    EXPECT_TRUE(tools.calls().empty());

    // A matching vendor now exists, but PATH points at the fixture folder, which holds no adb, so
    // the answer stays false.
    write_file(sys.path() / "1-1/idVendor", "18d1\n");
    ScopedEnv path("PATH", sys.path().string());  // no adb anywhere
    EXPECT_FALSE(is_usb_available(sys.path()));
}

// An adb that never answers (a wedged server) costs the USB check the runner's time-out, then
// counts as no device; the helper it left is ended with it.
TEST(UsbLink, AHangingAdbEndsAtTheTimeOut) {
    TempDir sys;
    write_file(sys.path() / "1-1/idVendor", "18d1\n");
    const auto pids = sys.path() / "adb-pids";
    testing::EndRecordedProcesses cleanup(pids);
    FakeTools tools;
    // sleep must resolve to the real binary because the fake adb execs it.
    tools.use_real("sleep");
    // The script appends its own pid and then replaces itself with a 300 s sleep, so the recorded
    // pid is the process left hanging.
    tools.add_script("adb", "echo $$ >> '" + pids.string() + "'\nexec sleep 300");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(is_usb_available(sys.path()));
    // The 30 s bound shows the runner's time-out ended the call long before the sleep would.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_EQ(testing::recorded_pids(pids).size(), 1u);
    // Polled until the recorded process is gone.
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(testing::recorded_pids(pids)[0]); }));
}

}  // namespace
}  // namespace lumenfold::transport::wifi
