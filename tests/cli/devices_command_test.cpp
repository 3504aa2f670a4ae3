// "devices": the shell's view of the WiFi approval files in the desktop user's data directory.
#include <gtest/gtest.h>

#include "common/approval/wifi_approvals.h"
#include "tests/cli/cli_fixture.h"

namespace lumenfold::testing {
namespace {

using approval::WifiDevice;

// Each test starts with the daemon marked as running and three devices waiting for approval. Two
// of them share one model name at .40 and .41, and the third carries escape and bell characters
// and an IPv4-mapped IPv6 address.
class DevicesCommand : public ::testing::Test {
protected:
    void SetUp() override {
        cli.daemon_running();
        // What a hostile tablet may have put into the waiting list: a name that would clear the screen.
        write_file(data_dir() / "pending-devices.json", R"({"devices": [
            {"model": "Galaxy Tab S9", "address": "192.168.1.40"},
            {"model": "Galaxy Tab S9", "address": "192.168.1.41"},
            {"model": "Evil\u001b[2J\u001b]0;pwned\u0007 Tab", "address": "::ffff:192.168.1.66"}]})");
    }

    // The directory sits under the fixture's home, which is where the tests expect the CLI to look
    // for pending-devices.json.
    std::filesystem::path data_dir() const { return cli.home.path() / ".local/share/lumenfold"; }
    // Opens the approval files directly with the test process's effective user and group, so a
    // test can seed or inspect them without going through the CLI.
    approval::WifiApprovals files() const { return approval::WifiApprovals(data_dir(), ::geteuid(), ::getegid()); }

    CliFixture cli;
};

// Devices are numbered from 1 in file order. The third name must keep its printable characters,
// "Evil[2J]0;pwned Tab", with only the control characters removed.
TEST_F(DevicesCommand, ListsWaitingDevicesNumberedAndWithoutControlCharacters) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    const std::string listed = cli.run({"devices"});
    EXPECT_NE(listed.find("Waiting for Approval:"), std::string::npos) << listed;
    EXPECT_NE(listed.find("1. Galaxy Tab S9"), std::string::npos) << listed;
    EXPECT_NE(listed.find("2. Galaxy Tab S9"), std::string::npos) << listed;
    EXPECT_NE(listed.find("3. Evil[2J]0;pwned Tab"), std::string::npos) << listed;
    EXPECT_NE(listed.find("192.168.1.66"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(listed.find('\x07'), std::string::npos);
}

TEST_F(DevicesCommand, ApprovesByNumberOrByAnUnambiguousModel) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    // The model words are joined with spaces and matched regardless of case, so "galaxy tab s9"
    // matches both waiting Galaxy devices and is refused as ambiguous.
    EXPECT_NE(cli.run({"devices", "approve", "galaxy", "tab", "s9"}).find("Several waiting devices are named 'galaxy tab s9'"),
              std::string::npos);
    // Only three devices are waiting, so number 4 is out of range.
    EXPECT_NE(cli.run({"devices", "approve", "4"}).find("Error: No waiting device number 4."), std::string::npos);
    EXPECT_NE(cli.run({"devices", "approve", "Pixel"}).find("Error: No waiting device named 'Pixel'."), std::string::npos);
    EXPECT_NE(cli.run({"devices", "approve"}).find("Error: Usage: devices approve <number|model>"), std::string::npos);
    // None of the four refused commands may approve anything.
    EXPECT_TRUE(files().approved().empty());  // none of these approved anything

    // Number 2 is the second entry in the file, the .41 device. Once it is approved, one Galaxy is
    // left waiting, so the same model words on the next line now name exactly one device.
    EXPECT_NE(cli.run({"devices", "approve", "2"}).find("Success: 'Galaxy Tab S9' at 192.168.1.41 may now stream over WiFi."),
              std::string::npos);
    EXPECT_NE(cli.run({"devices", "approve", "galaxy", "tab", "s9"}).find("Success: 'Galaxy Tab S9' at 192.168.1.40"), std::string::npos);
    // Approved devices are listed in the order they were approved.
    EXPECT_EQ(files().approved(), (std::vector<WifiDevice>{{"Galaxy Tab S9", "192.168.1.41"}, {"Galaxy Tab S9", "192.168.1.40"}}));
    // Reading the file back gives the third device with its name stripped and its address without
    // the ::ffff: prefix.
    EXPECT_EQ(files().pending(), (std::vector<WifiDevice>{{"Evil[2J]0;pwned Tab", "192.168.1.66"}}));
    // The settings file is not where approval lives.
    EXPECT_FALSE(std::filesystem::exists(cli.config_file()));
}

TEST_F(DevicesCommand, ForgetWithdrawsAModelsApprovals) {
    LUMENFOLD_SKIP_WITHOUT_ISOLATION();
    // Approvals are seeded straight into the files, so this test depends only on the CLI's forget
    // path.
    ASSERT_TRUE(files().approve({"Galaxy Tab S9", "192.168.1.40"}));
    ASSERT_TRUE(files().approve({"Pixel Tablet", "192.168.1.50"}));
    // The model is matched regardless of case. Only Galaxy Tab S9's approval goes, and Pixel
    // Tablet's remains.
    EXPECT_NE(cli.run({"devices", "forget", "Galaxy", "Tab", "S9"}).find("Success: 'Galaxy Tab S9' may no longer stream over WiFi."),
              std::string::npos);
    EXPECT_EQ(files().approved(), (std::vector<WifiDevice>{{"Pixel Tablet", "192.168.1.50"}}));
    // Forgetting a model that has no approvals left reports that, rather than a success.
    EXPECT_NE(cli.run({"devices", "forget", "Galaxy", "Tab", "S9"}).find("No approved WiFi device named 'Galaxy Tab S9'."), std::string::npos);
    // An unknown subcommand prints the usage line.
    EXPECT_NE(cli.run({"devices", "frobnicate"}).find("Usage: devices [approve <number|model> | forget <model>]"), std::string::npos);
}

}  // namespace
}  // namespace lumenfold::testing
