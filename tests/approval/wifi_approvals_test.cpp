// The WiFi approval files: what survives hostile content (the files live in the user's home and
// both programs read them), what a write leaves on disk, and the text helpers they rest on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "common/approval/wifi_approvals.h"
#include "common/net/ip_literal.h"
#include "common/text/text.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::approval {
namespace {

TEST(StripControlCharacters, RemovesC0DelAndC1ButKeepsOtherText) {
    // The C1 case is split into two literals because a hex escape is greedy, and "\xc2\x9b31m"
    // would read 31 as part of the escape. ESC, BEL and the C1 CSI go, while the printable rest of
    // each sequence, such as "[2J", stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Galaxy Tab S9", "Galaxy Tab S9"},
        {"Tab\x1b[2J\x1b]0;owned\x07 S9", "Tab[2J]0;owned S9"},
        {"line\nfeed\rreturn\ttab", "linefeedreturntab"},
        {std::string("nul\0byte", 8), "nulbyte"},
        {"del\x7f", "del"},
        {"c1 \xc2\x9b" "31m csi", "c1 31m csi"},            // U+009B, the 8-bit CSI
        {"keeps \xc2\xa0 and \xc3\xa9 and \xe2\x80\x94", "keeps \xc2\xa0 and \xc3\xa9 and \xe2\x80\x94"},
        {"bad \x9b utf8 \xc2", "bad \xef\xbf\xbd utf8 \xef\xbf\xbd"},  // a lone C1 byte is not a control character once decoded
    };
    // The input is streamed with a failure so the failing case can be seen.
    for (const auto& [input, expected] : cases) EXPECT_EQ(text::strip_control_characters(input), expected) << input;
}

// Each address has one output spelling. For example, ::FFFF:C0A8:011E is IPv4-mapped with C0=192,
// A8=168, 01=1, 1E=30, so it becomes 192.168.1.30.
TEST(CanonicalIpText, OneSpellingPerAddress) {
    // Padding, ports, zero-padded octets, host names, zone suffixes and overlong text are all
    // refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"192.168.1.30", "192.168.1.30"},
        {"::ffff:192.168.1.30", "192.168.1.30"},
        {"::FFFF:C0A8:011E", "192.168.1.30"},
        {"2001:DB8:0:0::7", "2001:db8::7"},
        {"::1", "::1"},
        {"", std::nullopt},
        {" 192.168.1.30", std::nullopt},
        {"192.168.1.30:5555", std::nullopt},
        {"192.168.001.030", std::nullopt},
        {"phone.local", std::nullopt},
        {"fe80::1%wlan0", std::nullopt},
        {std::string(100, '1'), std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(net::canonical_ip_text(input), expected) << input;
}

TEST(WifiDeviceList, HostileFileContentYieldsOnlyValidDevices) {
    const std::string good = R"({"model": "Tab S9", "address": "192.168.1.30"})";
    // Only an object whose "devices" is an array yields entries. Bad entries are dropped one by
    // one, a duplicate is kept once, and a truncated or oversized file yields nothing. Deep
    // nesting, including 100000 '[', must return empty without crashing.
    const std::vector<std::pair<std::string, std::vector<WifiDevice>>> cases = {
        {R"({"devices": [)" + good + "]}", {{"Tab S9", "192.168.1.30"}}},
        {"", {}},
        {"not json", {}},
        {"[" + good + "]", {}},
        {R"({"devices": {"model": "Tab S9"}})", {}},
        {R"({"devices": [)" + good + ",", {}},  // truncated
        {R"({"devices": [1, "x", null, [], {"model": 5, "address": "1.2.3.4"}, {"model": "A"}, )" + good + "]}",
         {{"Tab S9", "192.168.1.30"}}},
        {R"({"devices": [{"model": "Bad", "address": "192.168.1.30; rm -rf ~"}, {"model": "Host", "address": "phone.local"}]})", {}},
        {R"({"devices": [{"model": "\u001b[2JTab\u0007", "address": "::ffff:10.0.0.2"}]})", {{"[2JTab", "10.0.0.2"}}},
        {R"({"devices": [{"model": "\u001b\u0007 ", "address": "10.0.0.2"}]})", {}},  // nothing left of the name
        {R"({"devices": [{"model": ")" + std::string(kMaxModelBytes + 1, 'm') + R"(", "address": "10.0.0.2"}]})", {}},
        {R"({"devices": [)" + good + "," + good + "]}", {{"Tab S9", "192.168.1.30"}}},
        {R"({"devices": [[[[[[]]]]]]})", {}},
        {std::string(100000, '['), {}},
        {R"({"devices": [)" + good + R"(], "padding": ")" + std::string(kMaxListFileBytes, ' ') + "\"}", {}},  // too long
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_device_list(text, kMaxApprovedDevices), expected) << text.substr(0, 120);
}

TEST(WifiDeviceList, RandomBytesNeverBreakTheReader) {
    // A fixed seed makes the 2000 rounds the same on every run.
    std::mt19937 random(12345);
    // The alphabet mixes JSON punctuation, escape letters and digits, ESC, a C1 CSI and the
    // invalid byte 0xFF.
    const std::string alphabet = "{}[]\",:\\u0123456789abcdefmodeladdress \x1b\n\xc2\x9b\xff";
    const std::string seed = R"({"devices": [{"model": "Tab S9", "address": "192.168.1.30"}]})";
    for (int round = 0; round < 2000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(random() % 8);
        // Each edit overwrites one byte in place, so the text keeps the seed's length.
        for (int i = 0; i < edits; ++i) text[random() % text.size()] = alphabet[random() % alphabet.size()];
        for (const auto& device : parse_device_list(text, kMaxApprovedDevices)) {
            EXPECT_EQ(text::strip_control_characters(device.model), device.model);
            EXPECT_EQ(net::canonical_ip_text(device.address), device.address);
        }
    }
}

// 20 entries are read with the pending cap, and the oldest are dropped. Tab 4 through Tab 19 is 16
// entries.
TEST(WifiDeviceList, LongListsKeepTheNewestEntries) {
    std::vector<WifiDevice> many;
    for (int i = 0; i < 20; ++i) many.push_back({"Tab " + std::to_string(i), "10.0.0." + std::to_string(i)});
    const auto kept = parse_device_list(serialize_device_list(many), kMaxPendingDevices);
    ASSERT_EQ(kept.size(), kMaxPendingDevices);
    EXPECT_EQ(kept.front().model, "Tab 4");
    EXPECT_EQ(kept.back().model, "Tab 19");
}

class WifiApprovalsFiles : public ::testing::Test {
protected:
    // Both files live under "data" in a fresh temporary directory and belong to the test's own
    // effective user and group.
    WifiApprovals approvals() const { return WifiApprovals(dir_.path() / "data", ::geteuid(), ::getegid()); }
    testing::TempDir dir_;
};

TEST_F(WifiApprovalsFiles, PendingHoldsTheSixteenNewestAndApprovalMovesADeviceOver) {
    auto files = approvals();
    // After 20 records, Tab 4..Tab 19 are pending. Recording Tab 4 again moves it to the end, so
    // Tab 5 becomes the front.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(files.record_pending({"Tab " + std::to_string(i), "10.0.0." + std::to_string(i)}));
    ASSERT_TRUE(files.record_pending({"Tab 4", "10.0.0.4"}));  // tried again: now the newest
    auto waiting = files.pending();
    ASSERT_EQ(waiting.size(), kMaxPendingDevices);
    EXPECT_EQ(waiting.front(), (WifiDevice{"Tab 5", "10.0.0.5"}));
    EXPECT_EQ(waiting.back(), (WifiDevice{"Tab 4", "10.0.0.4"}));

    // Approving takes the device out of pending, which leaves 15.
    ASSERT_TRUE(files.approve({"Tab 4", "10.0.0.4"}));
    EXPECT_TRUE(files.is_approved({"Tab 4", "10.0.0.4"}));
    EXPECT_FALSE(files.is_approved({"Tab 4", "10.0.0.5"}));  // the model alone is not the device
    EXPECT_EQ(files.pending().size(), kMaxPendingDevices - 1);

    // Both files are private to their owner.
    for (const auto& file : {files.approved_file(), files.pending_file()}) {
        // Masking with 07777 drops the file type bits. This leaves the permission, setuid, setgid
        // and sticky bits, which must be exactly 0600.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
}

TEST_F(WifiApprovalsFiles, ForgetRemovesEveryEntryOfTheModelIgnoringCaseAndBlanks) {
    auto files = approvals();
    ASSERT_TRUE(files.approve({"Galaxy Tab S9", "10.0.0.1"}));
    ASSERT_TRUE(files.approve({"Galaxy Tab S9", "10.0.0.2"}));
    ASSERT_TRUE(files.approve({"Pixel Tablet", "10.0.0.3"}));
    ASSERT_TRUE(files.record_pending({"Galaxy Tab S9", "10.0.0.4"}));
    // Case and repeated blanks are ignored. The count is 2 although the pending Galaxy entry goes
    // too, so it matches the approved entries removed.
    const auto forgotten = files.forget("galaxy  tab s9");
    ASSERT_TRUE(forgotten);
    EXPECT_EQ(*forgotten, 2u);
    EXPECT_EQ(files.approved(), (std::vector<WifiDevice>{{"Pixel Tablet", "10.0.0.3"}}));
    EXPECT_TRUE(files.pending().empty());
    // An unknown model is not an error; it forgets 0 entries.
    EXPECT_EQ(files.forget("Nothing"), 0u);
}

TEST_F(WifiApprovalsFiles, LinkedOrOversizedFilesReadAsEmpty) {
    auto files = approvals();
    ASSERT_TRUE(files.approve({"Tab S9", "10.0.0.1"}));
    const auto real = dir_.path() / "elsewhere.json";
    // The file is moved aside and replaced by a link to it, so valid content sits behind the link.
    std::filesystem::rename(files.approved_file(), real);
    std::filesystem::create_symlink(real, files.approved_file());
    EXPECT_TRUE(files.approved().empty());  // a link is never followed

    // Removing the link first makes the new content land in a regular file at that path, not in
    // the link's target.
    std::filesystem::remove(files.approved_file());
    // The JSON is valid but is padded past kMaxListFileBytes, so the size limit alone must refuse
    // it.
    testing::write_file(files.approved_file(), R"({"devices": [{"model": "Tab S9", "address": "10.0.0.1"}]})" +
                                                   std::string(kMaxListFileBytes, ' '));
    EXPECT_TRUE(files.approved().empty());
    // The next approval replaces the unreadable file.
    ASSERT_TRUE(files.approve({"Pixel Tablet", "10.0.0.3"}));
    EXPECT_EQ(files.approved(), (std::vector<WifiDevice>{{"Pixel Tablet", "10.0.0.3"}}));
}

TEST(WifiDevice, ModelsLoseControlCharactersAndAddressesTheirVariants) {
    // Only ESC is removed from "\x1b[31m" and the newline goes, while the IPv4-mapped address is
    // reduced to 10.0.0.1.
    EXPECT_EQ(make_wifi_device("Tab\x1b[31m S9\n", "::ffff:10.0.0.1"), (WifiDevice{"Tab[31m S9", "10.0.0.1"}));
    // A model empty after stripping, an empty address or a model longer than kMaxModelBytes gives
    // no device.
    EXPECT_FALSE(make_wifi_device("\x1b\x07", "10.0.0.1"));
    EXPECT_FALSE(make_wifi_device("Tab", ""));
    EXPECT_FALSE(make_wifi_device(std::string(kMaxModelBytes + 1, 'm'), "10.0.0.1"));
    // Model names match ignoring case and leading or doubled blanks, but a trailing '+' makes a
    // different model.
    EXPECT_TRUE(same_model_name(" Galaxy  TAB s9", "galaxy tab S9"));
    EXPECT_FALSE(same_model_name("Galaxy Tab S9", "Galaxy Tab S9+"));
}

}  // namespace
}  // namespace lumenfold::approval
