// WifiPowerSaveGuard against a fixture /sys/class/net and a fake `iw` that answers per interface.
#include "daemon/core/wifi_power_save_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "tests/support/fake_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::core {
namespace {

using lumenfold::testing::FakeTools;
using lumenfold::testing::LogCapture;
using lumenfold::testing::ScopedEnv;
using lumenfold::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// How the fake iw answers for one interface.
struct IwAnswers {
    // query_output is printed for this interface's get power_save; the two exit codes answer set
    // power_save off and on, 0 meaning success.
    std::string query_output;
    int disable_exit = 0;
    int restore_exit = 0;
};

class WifiPowerSaveGuardTest : public ::testing::Test {
protected:
    // The interfaces the kernel lists; only some of them are known to the fake iw.
    void interfaces(std::initializer_list<const char*> names) {
        // One directory per name in the fake net folder; create_directories makes repeated calls
        // across cases harmless.
        for (const char* name : names) std::filesystem::create_directories(net_.path() / name);
    }

    // A fake iw that logs its argument lists and answers from `answers` (unknown queries print
    // nothing, like iw for a device without power management).
    void fake_iw(const std::map<std::string, IwAnswers>& answers) {
        // Each run appends its argument list to calls_file, then matches it against one pattern
        // per interface and action.
        std::string body = "echo \"$*\" >> '" + calls_file().string() + "'\ncase \"$*\" in\n";
        for (const auto& [name, answer] : answers) {
            body += "  'dev " + name + " get power_save') printf '%s\\n' '" + answer.query_output + "' ;;\n";
            body += "  'dev " + name + " set power_save off') exit " + std::to_string(answer.disable_exit) + " ;;\n";
            body += "  'dev " + name + " set power_save on') exit " + std::to_string(answer.restore_exit) + " ;;\n";
        }
        // Any other argument list, such as a query for an interface not in `answers`, prints
        // nothing and succeeds.
        body += "esac\nexit 0";
        tools_.add_script("iw", body);
    }

    std::vector<std::string> iw_calls() const {
        std::vector<std::string> lines;
        // With no calls file yet, or after a test removed it, the list is empty.
        std::istringstream in(std::filesystem::exists(calls_file()) ? lumenfold::testing::read_file(calls_file()) : "");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Warning-level messages only, so expectations ignore info lines such as the disable and
    // restore notices.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& line : logs_.lines())
            if (line.level == "warning") out.push_back(line.message);
        return out;
    }

    std::filesystem::path calls_file() const { return tools_.root() / "iw_calls.txt"; }

    // net_ and tools_ come before path_, so the bin folder exists when PATH is set from it.
    TempDir net_;
    FakeTools tools_;
    // Only the fake folder on PATH: a real iw is never reached, even where one is installed.
    ScopedEnv path_{"PATH", tools_.bin_dir().string()};
    LogCapture logs_;
};

TEST_F(WifiPowerSaveGuardTest, SwitchesOffWhatIsOnAndRestoresItAtRelease) {
    interfaces({"lo", "eth0", "enp3s0", "wlp2s0", "wlan1"});
    // Only the two wireless names are known to the fake; the three wired ones would get its empty
    // default answer.
    fake_iw({{"wlp2s0", {.query_output = "Power save: on"}}, {"wlan1", {.query_output = "Power save: off"}}});
    {
        WifiPowerSaveGuard guard(net_.path());
        EXPECT_THAT(guard.switched_off(), ElementsAre("wlp2s0"));
        // Unordered because the guard's order of walking the net folder is not fixed.
        EXPECT_THAT(iw_calls(), ::testing::UnorderedElementsAre("dev wlp2s0 get power_save", "dev wlp2s0 set power_save off",
                                                                "dev wlan1 get power_save"));
        EXPECT_TRUE(logs_.contains("Disabled WiFi power save on wlp2s0"));
    }
    // After the guard is gone, the one extra call must be the restore of wlp2s0.
    const auto calls = iw_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.back(), "dev wlp2s0 set power_save on");
    EXPECT_TRUE(logs_.contains("Restored WiFi power save on wlp2s0"));
    // Wired interfaces are never asked; the interface that was already off is never set.
    for (const auto& call : calls) {
        EXPECT_THAT(call, ::testing::Not(::testing::HasSubstr("eth0")));
        EXPECT_THAT(call, ::testing::Not(::testing::HasSubstr("enp3s0")));
        EXPECT_THAT(call, ::testing::Not(::testing::HasSubstr("lo ")));
        // rfind at position 0 is a prefix test: no set call for wlan1, which was already off.
        EXPECT_NE(call.rfind("dev wlan1 set", 0), 0u) << call;
    }
    EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(WifiPowerSaveGuardTest, OnlyAQueryThatSaysOnLeadsToADisable) {
    struct Case {
        std::string query_output;
        bool switched;
    };
    // Only on leads to a disable: off, and an empty answer as from a device without power
    // management, give a query alone.
    for (const Case& c : {Case{"Power save: on", true}, Case{"Power save: off", false}, Case{"", false}}) {
        SCOPED_TRACE(c.query_output);
        // Each case starts from an empty call log; the fake and its interface are simply set up
        // again.
        std::filesystem::remove(calls_file());
        interfaces({"wlan0"});
        fake_iw({{"wlan0", {.query_output = c.query_output}}});
        WifiPowerSaveGuard guard(net_.path());
        EXPECT_EQ(guard.switched_off().size(), c.switched ? 1u : 0u);
        // Two calls when switched (query and disable), one otherwise.
        EXPECT_EQ(iw_calls().size(), c.switched ? 2u : 1u);
    }
}

TEST_F(WifiPowerSaveGuardTest, RestoresEveryInterfaceInTheOrderItWasSwitchedOff) {
    interfaces({"wlan0", "wlp3s0", "wwan0"});
    fake_iw({{"wlan0", {.query_output = "Power save: on"}}, {"wlp3s0", {.query_output = "Power save: on"}}, {"wwan0", {.query_output = "Power save: on"}}});
    std::vector<std::string> order;
    {
        WifiPowerSaveGuard guard(net_.path());
        order = guard.switched_off();
        ASSERT_EQ(order.size(), 3u);
        // Clears the query and disable calls so only the destructor's restores remain.
        std::filesystem::remove(calls_file());
    }
    std::vector<std::string> expected;
    // The expected restores follow the recorded switch-off order, not the folder's.
    for (const auto& name : order) expected.push_back("dev " + name + " set power_save on");
    EXPECT_EQ(iw_calls(), expected);
}

TEST_F(WifiPowerSaveGuardTest, WithoutPrivilegesNothingIsChangedOrRestored) {
    interfaces({"wlp2s0"});
    // Exit 255 on the disable: the interface must not count as switched off, so nothing is
    // restored later.
    fake_iw({{"wlp2s0", {.query_output = "Power save: on", .disable_exit = 255}}});
    {
        WifiPowerSaveGuard guard(net_.path());
        EXPECT_THAT(guard.switched_off(), IsEmpty());
    }
    EXPECT_THAT(iw_calls(), ElementsAre("dev wlp2s0 get power_save", "dev wlp2s0 set power_save off"));
    EXPECT_THAT(warnings(), ElementsAre("Failed to disable WiFi power save on wlp2s0 (make sure daemon runs with necessary privileges)"));
    EXPECT_EQ(logs_.count_containing("Restored"), 0);
}

TEST_F(WifiPowerSaveGuardTest, AFailedRestoreIsOnlyAWarning) {
    interfaces({"wlp2s0"});
    // A restore that exits 1 gives a warning and no Restored notice.
    fake_iw({{"wlp2s0", {.query_output = "Power save: on", .restore_exit = 1}}});
    { WifiPowerSaveGuard guard(net_.path()); }
    EXPECT_THAT(warnings(), ElementsAre("Failed to restore WiFi power save on wlp2s0"));
    EXPECT_EQ(logs_.count_containing("Restored"), 0);
}

TEST_F(WifiPowerSaveGuardTest, AnIwThatCannotBeStartedIsReported) {
    interfaces({"wlp2s0"});
    // The query works, then iw disappears: the disable cannot be started.
    tools_.add_script("iw", "/bin/rm -f \"$0\"\necho 'Power save: on'");
    {
        WifiPowerSaveGuard guard(net_.path());
        EXPECT_THAT(guard.switched_off(), IsEmpty());
    }
    const auto found = warnings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_THAT(found[0], ::testing::StartsWith("Error running iw to disable power save on wlp2s0: "));
}

TEST_F(WifiPowerSaveGuardTest, AnIwThatVanishesBeforeTheRestoreIsReported) {
    interfaces({"wlp2s0"});
    fake_iw({{"wlp2s0", {.query_output = "Power save: on"}}});
    {
        WifiPowerSaveGuard guard(net_.path());
        EXPECT_THAT(guard.switched_off(), ElementsAre("wlp2s0"));
        // Removed inside the scope, so the destructor's restore is the call that cannot start.
        std::filesystem::remove(tools_.bin_dir() / "iw");
    }
    const auto found = warnings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_THAT(found[0], ::testing::StartsWith("Error running iw to restore power save on wlp2s0: "));
}

TEST_F(WifiPowerSaveGuardTest, WithoutIwOrWithoutTheNetFolderNothingHappens) {
    interfaces({"wlp2s0"});
    {
        // PATH holds only the empty fake folder here, so no iw can be found at all.
        WifiPowerSaveGuard guard(net_.path());
        EXPECT_THAT(guard.switched_off(), IsEmpty());
    }
    fake_iw({{"wlp2s0", {.query_output = "Power save: on"}}});
    {
        // A missing net folder means no interface is listed and iw is never asked.
        WifiPowerSaveGuard guard(net_.path() / "missing");
        EXPECT_THAT(guard.switched_off(), IsEmpty());
    }
    EXPECT_THAT(iw_calls(), IsEmpty());
    // Neither case logs anything, warnings included.
    EXPECT_THAT(logs_.messages(), IsEmpty());
}

}  // namespace
}  // namespace lumenfold::core
