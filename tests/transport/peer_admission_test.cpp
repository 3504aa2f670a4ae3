// Who a connection is: the kernel's socket tables (a fixture /proc tree) tell which account owns
// a loopback peer; admission turns that, the approval files and the open setting into USB,
// approved WiFi or refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/config/config.h"
#include "daemon/transport/wifi/admission.h"
#include "daemon/transport/wifi/peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::transport::wifi {
namespace {

using asio::ip::make_address;
using asio::ip::tcp;

// The admission code receives kDesktopUid as the desktop user's account. kAdbUid owns the
// fixture's listener on the adb port. kOtherUid owns one client socket and nothing else, so it is
// the one account that must come out untrusted.
constexpr std::uint32_t kDesktopUid = 1000;
constexpr std::uint32_t kAdbUid = 1002;
constexpr std::uint32_t kOtherUid = 1001;

// Port 7654 is 1DE6, the adb server's 5037 is 13AD; 40000..40003 are 9C40..9C43.
constexpr const char* kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// Both headers are the first line of a real table, and the parser has to reject them; the
// malformed list checks this for the IPv4 header.
constexpr const char* kTcp6Header =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// Builds one table row: slot, local and remote hex endpoints, and the state byte. Fixed queue and
// timer columns follow, then the uid as the eighth whitespace-separated field, a timeout of 0, and
// an inode made by appending the slot to 1234. The two hand-written malformed rows in the parsing
// test keep the uid in that same eighth field.
std::string tcp_line(int slot, const std::string& local, const std::string& remote, const std::string& state, std::uint32_t uid) {
    return "   " + std::to_string(slot) + ": " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 1234" + std::to_string(slot) +
           " 1 0000000000000000 20 4 30 10 -1\n";
}

// The adb server listens on 127.0.0.1:5037. Clients of port 7654 on loopback: an IPv4 socket of
// another account (port 40000), one of the adb server's account (40001), one of root (40002),
// and an IPv6 socket on ::1 of the desktop user (40003). Our accepted sockets are listed too.
class ProcFixture : public ::testing::Test {
protected:
    // Writes the two tables under proc_ as net/tcp and net/tcp6. Every lookup in this fixture gets
    // proc_.path() as its root, so these rows are all it can see.
    void SetUp() override {
        // Slot 0 is in state 0A, the kernel's listening state, and is the adb server's listener.
        // The single-row table written later in the trust test leaves this row out, to show that
        // kAdbUid is trusted only while such a listener exists.
        testing::write_file(proc_.path() / "net/tcp",
                            std::string(kTcpHeader) + tcp_line(0, "0100007F:13AD", "00000000:0000", "0A", kAdbUid) +
                                tcp_line(1, "0100007F:9C40", "0100007F:1DE6", "01", kOtherUid) +
                                tcp_line(2, "0100007F:9C41", "0100007F:1DE6", "01", kAdbUid) +
                                tcp_line(3, "0100007F:9C42", "0100007F:1DE6", "01", 0));
        // Slot 1 is one of our accepted sockets: local port 7654, remote 40000, owned by root. A
        // lookup for the peer on 40000 must match the peer's own row in net/tcp, where 40000 is
        // the local port, and not this one; otherwise the other account's client would inherit
        // root's uid. Slot 3 cannot be parsed, yet the ::1 case still resolves, so a bad row is
        // skipped rather than failing the whole table.
        testing::write_file(proc_.path() / "net/tcp6",
                            std::string(kTcp6Header) +
                                tcp_line(0, "00000000000000000000000000000000:1DE6", "00000000000000000000000000000000:0000", "0A", 0) +
                                tcp_line(1, "0000000000000000FFFF00000100007F:1DE6", "0000000000000000FFFF00000100007F:9C40", "01", 0) +
                                tcp_line(2, "00000000000000000000000001000000:9C43", "00000000000000000000000001000000:1DE6", "01",
                                         kDesktopUid) +
                                tcp_line(3, "garbage", "line", "01", 7));
    }

    // Our end as the dual-stack listener sees it.
    static tcp::endpoint ours(const char* address = "::ffff:127.0.0.1") { return {make_address(address), 7654}; }

    // Passed as proc_root to every lookup in this fixture and in its subclass.
    testing::TempDir proc_;
};

TEST(ProcNetTcp, LinesParseIntoCanonicalEndpointsAndOwners) {
    // The hex columns come back as address text and decimal ports, and the uid column as a number.
    const auto v4 = parse_proc_net_tcp_line(tcp_line(1, "0100007F:9C40", "0201A8C0:1DE6", "01", 1001));
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->local_address, "127.0.0.1");
    EXPECT_EQ(v4->local_port, 40000);
    EXPECT_EQ(v4->remote_address, "192.168.1.2");
    EXPECT_EQ(v4->remote_port, 7654);
    // The state is kept as the raw byte: 0x01 (established) here, and 0x0A (listening) in the next
    // row.
    EXPECT_EQ(v4->state, 0x01);
    EXPECT_EQ(v4->uid, 1001u);

    // An IPv6 row. Its mapped local address is reported as plain IPv4 text and its link-local
    // remote as compressed IPv6 text, the same spellings peer_address_text produces.
    const auto mapped = parse_proc_net_tcp_line(tcp_line(0, "0000000000000000FFFF00000201A8C0:1DE6", "000080FE00000000000000000100000A:9C40", "0A", 0));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->local_address, "192.168.1.2");  // IPv4-mapped reads as IPv4
    EXPECT_EQ(mapped->remote_address, "fe80::a00:1");
    EXPECT_EQ(mapped->state, 0x0A);

    // Each row here must yield no result at all rather than a partial one. In the last row the
    // uid, 99999999999, exceeds 4294967295, the largest 32-bit value.
    const std::vector<std::string> malformed = {std::string(kTcpHeader), std::string(""), std::string("   0: 0100007F:9C40"),
                                  tcp_line(0, "0100007F", "0100007F:1DE6", "01", 1),          // no port
                                  tcp_line(0, "100007F:9C40", "0100007F:1DE6", "01", 1),      // seven digits
                                  tcp_line(0, "0100007G:9C40", "0100007F:1DE6", "01", 1),     // not hex
                                  tcp_line(0, "0100007F:19C40", "0100007F:1DE6", "01", 1),    // port beyond 16 bits
                                  tcp_line(0, "0100007F:9C40", "0100007F:1DE6", "101", 1),    // state beyond 8 bits
                                  "   0: 0100007F:9C40 0100007F:1DE6 01 0:0 00:0 0 -5 0 1\n",  // negative uid
                                  "   0: 0100007F:9C40 0100007F:1DE6 01 0:0 00:0 0 99999999999 0 1\n"};
    for (const auto& bad : malformed) EXPECT_FALSE(parse_proc_net_tcp_line(bad)) << bad;
}

// One text form per address, so a peer seen through the dual-stack listener matches the plain IPv4
// text stored in approvals.
TEST(PeerAddress, OneSpellingAsTheSettingsAndApprovalsKeepIt) {
    EXPECT_EQ(peer_address_text(make_address("::ffff:192.168.1.30")), "192.168.1.30");
    EXPECT_EQ(peer_address_text(make_address("192.168.1.30")), "192.168.1.30");
    EXPECT_EQ(peer_address_text(make_address("2001:db8::7")), "2001:db8::7");
    // The zone index after % is dropped, so a link-local peer's text does not depend on the
    // interface number.
    EXPECT_EQ(peer_address_text(make_address("fe80::1%1")), "fe80::1");
}

TEST_F(ProcFixture, LoopbackPeersAreTrustedOnlyForTheDesktopUserRootAndTheAdbServer) {
    // owner is the uid of the matched table row, and nullopt when no row matches both ends of the
    // connection.
    struct Case {
        const char* name;
        tcp::endpoint peer;
        tcp::endpoint local;
        bool trusted;
        std::optional<std::uint32_t> owner;
    };
    // The plain IPv4 case finds the same net/tcp row as the mapped one, so matching does not
    // depend on how the listener spells the address. Port 40009 has no row at all. Port 40001 has
    // a row, but its remote port is 7654, so against local port 7655 nothing matches and there is
    // no owner.
    const std::vector<Case> cases = {
        {"another account", {make_address("::ffff:127.0.0.1"), 40000}, ours(), false, kOtherUid},
        {"the adb server's account", {make_address("::ffff:127.0.0.1"), 40001}, ours(), true, kAdbUid},
        {"root", {make_address("::ffff:127.0.0.1"), 40002}, ours(), true, 0},
        {"the desktop user on ::1", {make_address("::1"), 40003}, ours("::1"), true, kDesktopUid},
        {"a plain IPv4 view of the same peer", {make_address("127.0.0.1"), 40000}, ours("127.0.0.1"), false, kOtherUid},
        {"a socket that is gone", {make_address("::ffff:127.0.0.1"), 40009}, ours(), false, std::nullopt},
        {"a peer of another local port", {make_address("::ffff:127.0.0.1"), 40001}, {make_address("::ffff:127.0.0.1"), 7655}, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Trust goes to root, to the desktop uid passed here, and to the owner of the adb
        // listener. Any other owner, or none, leaves trusted false.
        const auto check = check_local_peer(proc_.path(), c.peer, c.local, kDesktopUid);
        EXPECT_EQ(check.trusted, c.trusted) << c.name;
        EXPECT_EQ(check.owner, c.owner) << c.name;
    }
    // Without an adb server listening, its account is nobody special.
    testing::TempDir bare;
    // Only the adb account's client row is present, with no listener on 5037.
    testing::write_file(bare.path() / "net/tcp", std::string(kTcpHeader) + tcp_line(1, "0100007F:9C41", "0100007F:1DE6", "01", kAdbUid));
    EXPECT_FALSE(check_local_peer(bare.path(), {make_address("::ffff:127.0.0.1"), 40001}, ours(), kDesktopUid).trusted);
    // No socket tables at all: nobody is trusted.
    EXPECT_FALSE(check_local_peer(bare.path() / "missing", {make_address("::ffff:127.0.0.1"), 40001}, ours(), kDesktopUid).trusted);
}

// Adds a fresh home directory that holds the approval store and the settings file, so every
// admission runs against empty state until a test writes some.
class AdmissionTest : public ProcFixture {
protected:
    // Built anew on each call, so the expectations read what admission left under home_/data
    // rather than an object shared with it.
    approval::WifiApprovals approvals() const { return approval::WifiApprovals(home_.path() / "data", ::geteuid(), ::getegid()); }
    std::filesystem::path config_file() const { return config::config_path_for_home(home_.path()); }

    // Builds one request with our end fixed at ours(). Admission is handed the fixture tables, the
    // desktop uid, the settings path and a factory for the approval store.
    Admission admit(const char* model, const char* reported, const char* peer_address, std::uint16_t peer_port, bool loopback) {
        const AdmissionRequest request{model, reported, {make_address(peer_address), peer_port}, ours(), loopback};
        return admit_client(request, AdmissionSources{.proc_root = proc_.path(),
                                                      .desktop_uid = kDesktopUid,
                                                      .config_file = config_file(),
                                                      .approvals = [this] { return approvals(); }});
    }

    testing::TempDir home_;
};

TEST_F(AdmissionTest, UsbClientIsApprovedForTheLiteralAddressItReports) {
    // Port 40002 is root's socket in the fixture, so this loopback peer counts as USB. The
    // reported address has a leading space, so it is not read as a literal and nothing is
    // remembered or approved.
    const auto admitted = admit("Tab S9", " 192.168.1.30", "::ffff:127.0.0.1", 40002, true);
    EXPECT_TRUE(admitted.admitted);
    EXPECT_TRUE(admitted.is_usb);
    EXPECT_EQ(admitted.peer_address, "127.0.0.1");
    EXPECT_EQ(admitted.remembered_address, "");  // " 192.168.1.30" is no literal address
    EXPECT_TRUE(approvals().approved().empty());

    const auto literal = admit("Tab S9", "::ffff:192.168.1.30", "::ffff:127.0.0.1", 40002, true);
    EXPECT_TRUE(literal.is_usb);
    EXPECT_EQ(literal.remembered_address, "192.168.1.30");
    EXPECT_EQ(approvals().approved(), (std::vector<approval::WifiDevice>{{"Tab S9", "192.168.1.30"}}));
    // Now the tablet may come over WiFi from that address (only from that one).
    EXPECT_TRUE(admit("Tab S9", "", "::ffff:192.168.1.30", 50000, false).admitted);
    EXPECT_FALSE(admit("Tab S9", "192.168.1.30", "::ffff:192.168.1.31", 50000, false).admitted);
}

TEST_F(AdmissionTest, UnknownWifiDeviceIsRefusedAndWaitsWithoutTouchingTheSettings) {
    testing::LogCapture logs;
    const auto refused = admit("Pixel Tablet", "10.0.0.1", "::ffff:192.168.1.44", 50000, false);
    EXPECT_FALSE(refused.admitted);
    EXPECT_FALSE(refused.is_usb);
    EXPECT_EQ(refused.peer_address, "192.168.1.44");
    EXPECT_EQ(approvals().pending(), (std::vector<approval::WifiDevice>{{"Pixel Tablet", "192.168.1.44"}}));
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_EQ(logs.count_containing("WiFi device 'Pixel Tablet' at 192.168.1.44 is not approved"), 1);

    // Approving the pending entry lets the next connection in and empties the pending list.
    ASSERT_TRUE(approvals().approve({"Pixel Tablet", "192.168.1.44"}));
    const auto approved = admit("Pixel Tablet", "10.0.0.1", "::ffff:192.168.1.44", 50001, false);
    EXPECT_TRUE(approved.admitted);
    EXPECT_EQ(approved.remembered_address, "192.168.1.44");  // seen, not claimed
    EXPECT_TRUE(approvals().pending().empty());
}

TEST_F(AdmissionTest, LoopbackPeerOfAnotherAccountIsAWifiClientAtTheLoopbackAddress) {
    const auto refused = admit("Tab S9", "192.168.1.30", "::ffff:127.0.0.1", 40000, true);
    EXPECT_FALSE(refused.admitted);
    EXPECT_FALSE(refused.is_usb);
    EXPECT_EQ(approvals().pending(), (std::vector<approval::WifiDevice>{{"Tab S9", "127.0.0.1"}}));
    EXPECT_TRUE(approvals().approved().empty());  // its claim approved nothing
}

TEST_F(AdmissionTest, OpenSettingAdmitsEveryWifiDevice) {
    auto settings = config::Config::defaults();
    settings.allow_unapproved_wifi_clients = true;
    // allow_unapproved_wifi_clients turns off the approval check. It is saved first because
    // admission reads the setting from config_file.
    ASSERT_TRUE(config::save_config_to(settings, config_file()));
    // An IPv6 peer is admitted without a pending entry and is remembered in its IPv6 text.
    const auto admitted = admit("Pixel Tablet", "", "2001:db8::7", 50000, false);
    EXPECT_TRUE(admitted.admitted);
    EXPECT_EQ(admitted.remembered_address, "2001:db8::7");
    EXPECT_TRUE(approvals().pending().empty());
}

}  // namespace
}  // namespace lumenfold::transport::wifi
