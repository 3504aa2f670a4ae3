/*
 * Tests the EVDI device helpers against a fake machine: a temporary folder that holds dev/dri and
 * sys/devices/evdi trees, and a SimulatedDisplay that gives each card number a status and records
 * open calls. Availability needs the module's version file plus either an EVDI card node or an add
 * file. Selection scans the card node names and picks the highest available number. Opening checks
 * the module version before it touches the display. Files written earlier in a test stay in place
 * for that test's later checks.
 */
#include "daemon/evdi_manager/device_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/manual_clock.h"
#include "tests/support/simulated_display.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::evdi_manager {
namespace {

using testing::SimulatedDisplay;
using testing::SimulatedDisplayConfig;
using testing::TempDir;
using testing::write_file;

// A fixture machine: /dev and /sys trees under a temporary folder.
class DeviceFixture : public ::testing::Test {
protected:
    // Both trees sit under the per-test temporary folder, so each test starts with neither
    // /dev/dri nor the module present.
    EvdiPaths paths() const {
        return {.dri_dir = root.path() / "dev" / "dri", .sysfs_evdi = root.path() / "sys" / "devices" / "evdi"};
    }
    void add_node(const std::string& name) { write_file(paths().dri_dir / name, ""); }
    void set_module_version(const std::string& text) { write_file(paths().sysfs_evdi / "version", text); }

    TempDir root;
    testing::ManualClock clock;
};

TEST_F(DeviceFixture, AvailabilityNeedsTheModuleAndAnEvdiCardOrTheMeansToAddOne) {
    // Card 1 is available but has no node here, so any success in this test must come from the add
    // file.
    SimulatedDisplay display(clock, {.cards = {{0, DeviceStatus::unrecognized}, {1, DeviceStatus::available}}});
    EXPECT_FALSE(is_evdi_available(display, paths()));  // no /dev/dri, no module
    // A machine with only its GPU's card and no EVDI module: the client must learn why.
    add_node("card0");
    add_node("renderD128");
    EXPECT_FALSE(is_evdi_available(display, paths()));
    set_module_version("1.14.1");  // the module alone: card0 is no EVDI card, none can be added
    EXPECT_FALSE(is_evdi_available(display, paths()));
    // With the module loaded, an add file under its sysfs folder is enough even though no EVDI
    // card node exists.
    write_file(paths().sysfs_evdi / "add", "");
    EXPECT_TRUE(is_evdi_available(display, paths()));
}

TEST_F(DeviceFixture, AnEvdiCardCountsOnlyWithTheModuleLoaded) {
    SimulatedDisplay display(clock, {.cards = {{0, DeviceStatus::unrecognized}, {1, DeviceStatus::available}}});
    add_node("card0");
    add_node("card1");
    // Card 1 is an available EVDI card, but without the version file it does not count.
    EXPECT_FALSE(is_evdi_available(display, paths()));
    set_module_version("1.14.1\n");
    EXPECT_TRUE(is_evdi_available(display, paths()));
}

TEST_F(DeviceFixture, ChoosesTheHighestAvailableCardNumber) {
    // Names other than "card" followed only by digits (card10x, bare card, renderD128, controlD64)
    // must be ignored; card0 is unrecognized, so card2 beats card1.
    for (const auto* name : {"card2", "card10x", "card0", "renderD128", "card1", "card", "controlD64"}) add_node(name);
    SimulatedDisplay display(clock, {.cards = {{0, DeviceStatus::unrecognized},
                                               {1, DeviceStatus::available},
                                               {2, DeviceStatus::available}}});
    EXPECT_EQ(select_evdi_device(display, paths().dri_dir), 2);
}

TEST_F(DeviceFixture, NumbersCompareAsNumbersAndUnavailableCardsAreSkipped) {
    // Compared as text, "card9" would rank above "card10"; 11 is the highest number but is not
    // present, so the answer is 10.
    for (const auto* name : {"card9", "card10", "card11"}) add_node(name);
    SimulatedDisplay display(clock, {.cards = {{9, DeviceStatus::available},
                                               {10, DeviceStatus::available},
                                               {11, DeviceStatus::not_present}}});
    EXPECT_EQ(select_evdi_device(display, paths().dri_dir), 10);
}

TEST_F(DeviceFixture, NoAvailableCardOrNoFolderSelectsNothing) {
    SimulatedDisplay display(clock, {.cards = {{0, DeviceStatus::unrecognized}}});
    // A missing dri folder yields nullopt rather than an error.
    EXPECT_EQ(select_evdi_device(display, paths().dri_dir), std::nullopt);
    add_node("card0");
    EXPECT_EQ(select_evdi_device(display, paths().dri_dir), std::nullopt);
}

struct VersionCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::optional<OpenError> error;   // nullopt: opens
};

class ModuleVersionCheck : public DeviceFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ModuleVersionCheck, OpensOnlyCompatibleModules) {
    const VersionCase& c = GetParam();
    if (c.file) set_module_version(*c.file);
    SimulatedDisplay display(clock, {.cards = {{3, DeviceStatus::available}}});
    auto opened = open_evdi_device(display, 3, paths().sysfs_evdi);
    if (c.error) {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), *c.error);
        // The version is checked before opening, so a rejected module leaves the display's call
        // log empty.
        EXPECT_THAT(display.calls(), ::testing::IsEmpty());  // nothing opened
    } else {
        ASSERT_TRUE(opened) << to_string(opened.error());
        EXPECT_NE(*opened, nullptr);
        EXPECT_THAT(display.calls(), ::testing::ElementsAre("open 3"));
    }
}

// Versions from 1.9.0 up to but not including 2.0.0 pass. Text before the first dotted triple is
// skipped, and only that first triple counts. A missing file, no triple, only two parts or a part
// beyond 32 bits reads as not installed; a parsed version outside the range reads as outdated.
INSTANTIATE_TEST_SUITE_P(
    Versions, ModuleVersionCheck,
    ::testing::Values(VersionCase{"v1_14_1", "1.14.1\n", std::nullopt},
                      VersionCase{"v1_9_0_is_the_minimum", "1.9.0", std::nullopt},
                      VersionCase{"first_match_counts", "evdi v1.10.2 (built 2.0.0)", std::nullopt},
                      VersionCase{"v1_8_0_outdated", "1.8.0\n", OpenError::KernelModuleOutdated},
                      VersionCase{"v2_0_0_outdated", "2.0.0\n", OpenError::KernelModuleOutdated},
                      VersionCase{"v0_99_0_outdated", "0.99.0\n", OpenError::KernelModuleOutdated},
                      VersionCase{"missing_file", std::nullopt, OpenError::KernelModuleNotInstalled},
                      VersionCase{"no_version_text", "unknown\n", OpenError::KernelModuleNotInstalled},
                      VersionCase{"two_parts_only", "1.14\n", OpenError::KernelModuleNotInstalled},
                      VersionCase{"number_beyond_32_bits", "1.4294967296.0\n", OpenError::KernelModuleNotInstalled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFixture, OpenReportsTheDeviceStatusAndAMissingHandle) {
    set_module_version("1.14.1");
    SimulatedDisplay display(clock, {.cards = {{1, DeviceStatus::unrecognized}, {2, DeviceStatus::available}}});
    // Card 0 is not in the simulated list, so it is nonexistent; card 1 is unrecognized, so it is
    // not an EVDI device.
    EXPECT_EQ(open_evdi_device(display, 0, paths().sysfs_evdi).error(), OpenError::NonexistentDevice);
    EXPECT_EQ(open_evdi_device(display, 1, paths().sysfs_evdi).error(), OpenError::NotEvdiDevice);

    // open_fails makes the display return no handle for an available card, which is reported as
    // Unknown.
    SimulatedDisplay refusing(clock, {.cards = {{2, DeviceStatus::available}}, .open_fails = true});
    EXPECT_EQ(open_evdi_device(refusing, 2, paths().sysfs_evdi).error(), OpenError::Unknown);

    EXPECT_EQ(to_string(OpenError::KernelModuleNotInstalled), "KernelModuleNotInstalled");
    EXPECT_EQ(to_string(OpenError::NotEvdiDevice), "NotEvdiDevice");
}

}  // namespace
}  // namespace lumenfold::evdi_manager
