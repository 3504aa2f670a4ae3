// The streaming server end to end on loopback: handshake, response, the video stream, the one
// stream arbitrated between clients, the end of a stream and live settings changes. Sessions
// and input devices are scripted stand-ins; the server, listener, settings file and wire are real.
// Connections from 127.0.0.1 are USB clients (the adb tunnel, owned by this test's account); from
// 127.0.0.2 and 127.0.0.3 (IPv4-mapped for the dual-stack listener, so not USB) Wi-Fi clients,
// whose usual models are approved there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/config/config.h"
#include "daemon/transport/wifi/server.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/uinput/recording_uinput_port.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ProtocolClient;

constexpr const char* kUsbSource = "127.0.0.1";
constexpr const char* kWifiSource = "127.0.0.2";
constexpr const char* kOtherWifiSource = "127.0.0.3";
constexpr std::uint32_t kOtherAccount = 65534;  // "nobody"
const std::vector<std::uint8_t> kBusyFrame{0xFE, 0xFF, 0xFF, 0xFF, 0x05};
// A tablet gone to sleep: it reads nothing, so with a tiny receive buffer its window closes.
constexpr int kSleepingReceiveBuffer = 1024;
// One packet more than the server's send buffer (256 KiB, doubled by the kernel, about 210 KiB
// of it payload) holds: its write cannot finish while the client reads nothing. Once this much
// waits unacknowledged, the write is stuck.
constexpr std::size_t kPacketBeyondTheSendBuffer = 640 * 1024;
constexpr std::size_t kStuckWriteBacklog = 128 * 1024;

// Bytes the server's end of a connection (local port `server_port`, peer port `client_port`)
// has queued but not had acknowledged, from the kernel's socket table.
std::size_t unsent_bytes(std::uint16_t server_port, std::uint16_t client_port) {
    for (const char* table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto port_of = [](const std::string& address) { return std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16); };
            if (port_of(local) == server_port && port_of(remote) == client_port) return std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
        }
    }
    return 0;
}

// Encodes each frame into a packet holding the frame's first byte, padded to the packet size
// the test asks for (at least 2 bytes).
class EchoEncoder final : public SessionEncoder {
public:
    explicit EchoEncoder(std::shared_ptr<std::atomic<std::size_t>> packet_bytes) : packet_bytes_(std::move(packet_bytes)) {}
    Result<void> encode_frame(const encoder::BgraPicture& picture, bool, std::vector<std::uint8_t>& packet) override {
        packet = {0xAA, picture.pixels.empty() ? std::uint8_t{0} : picture.pixels[0]};
        packet.resize(std::max<std::size_t>(2, packet_bytes_->load()));
        return {};
    }
    bool is_software() const override { return false; }
    bool is_hevc() const override { return true; }
    std::string_view name() const override { return "VA-API"; }

private:
    std::shared_ptr<std::atomic<std::size_t>> packet_bytes_;
};

struct NoGuards final : InputGuards {
    void contact() override {}
    std::optional<std::chrono::steady_clock::duration> time_until_release() override { return std::nullopt; }
    void release_if_idle() override {}
};

class StreamingServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* model : {"Tab S9", "Pixel Tablet", "Old Tablet"})
            for (const char* source : {kWifiSource, kOtherWifiSource}) ASSERT_TRUE(approvals().approve(*approval::make_wifi_device(model, source)));
        start_server();
    }
    void TearDown() override { stop_server(); }

    ServerEnvironment environment() {
        auto sessions = sessions_started_;
        auto captures = captures_running_;
        auto held = capture_held_;
        auto overlapped = captures_overlapped_;
        ServerEnvironment env{
            .session =
                SessionEnvironment{
                    .load_settings = [this] { return config::load_config_from(config_file()); },
                    .display_backend = [] { return session::DisplayBackend::KdeKwin; },
                    .env_flag = [](const char*) { return false; },
                    // A desktop that draws a new picture every 10 ms until the session stops.
                    // While `held`, it goes on drawing after it was told to stop (a capture slow to end).
                    .run_capture = [sessions, captures, held, overlapped](std::shared_ptr<evdi_manager::FrameHandOver> frames,
                                                                          evdi_manager::StopFlag stop, std::uint32_t w, std::uint32_t h,
                                                                          std::uint32_t) -> Result<void> {
                        ++*sessions;
                        if (++*captures > 1) overlapped->store(true);  // two captures on one display
                        for (int i = 0; i < 3000 && (!stop->load() || held->load()); ++i) {
                            evdi_manager::FrameBuffer* buffer = frames->acquire();
                            if (!buffer && frames->receiver_closed()) break;
                            if (buffer) {
                                buffer->memory[0] = static_cast<std::uint8_t>(i);
                                buffer->width = w;
                                buffer->height = h;
                                buffer->stride = std::size_t{w} * 4;
                                frames->publish(*buffer, real_clock().now());
                            }
                            std::this_thread::sleep_for(10ms);
                        }
                        --*captures;
                        return {};
                    },
                    .open_encoder = [opened = encoders_opened_, bytes = packet_bytes_](const EncoderRequest&) -> Result<std::unique_ptr<SessionEncoder>> {
                        ++*opened;
                        return std::make_unique<EchoEncoder>(bytes);
                    },
                    .publish_encoder_status = {},
                    .capture_join_deadline = 60s,
                },
            .input =
                InputChannelEnvironment{
                    .create_device = [this](std::uint32_t w, std::uint32_t h, std::uint32_t mw, std::uint32_t mh) {
                        return uinput::UinputDevice::create(
                            w, h, mw, mh,
                            uinput::UinputEnvironment{.port = std::make_shared<testing::RecordingUinputPort>(),
                                                      .primary_logical_resolution = [] { return geometry::DisplaySize{1920, 1080}; },
                                                      .user_home = [this] { return home_.path(); },
                                                      .clock = &real_clock()});
                    },
                    .start_input_mapping = [] {},
                    .create_guards = []() -> std::unique_ptr<InputGuards> { return std::make_unique<NoGuards>(); },
                    .config_file = [this] { return config_file(); },
                },
            .config_file = [this] { return config_file(); },
            .user_context =
                [this] {
                    session::UserContext context;
                    context.home = home_.path();
                    context.session_type = "wayland";
                    return context;
                },
            .display_backend = [] { return session::DisplayBackend::KdeKwin; },
            .desktop_family = [] { return session::DesktopFamily::Kde; },
            .os_id = [] { return std::string("debian"); },
            .hardware_encoder_available = [] { return true; },
            .is_usb_available = [usb = usb_plugged_] { return usb->load(); },
            .host_ip_address = [] { return std::optional<std::string>("192.168.1.20"); },
            .is_evdi_available = [this] { return evdi_available_.load(); },
            .setup_display_output =
                [this](std::uint32_t w, std::uint32_t h) {
                    std::lock_guard lock(mutex_);
                    display_setups_.emplace_back(w, h);
                },
            .wifi_approvals = [this] { return approvals(); },
            .listening = [this](std::uint16_t port) { port_ = port; },
        };
        env.streaming_usb_check_interval = 20ms;
        env.idle_usb_check_interval = 50ms;
        env.settings_check_interval = 20ms;
        env.clock = server_clock_;
        return env;
    }

    void start_server() {
        asio::co_spawn(strand_, start_wifi_server(ListenAddress{"::", 0}, environment()),
                       asio::bind_cancellation_slot(stop_->slot(), [this](std::exception_ptr) { server_done_ = true; }));
        ASSERT_TRUE(eventually([this] { return port_.load() != 0; }));
    }

    void stop_server() {
        asio::post(strand_, [stop = stop_] { stop->emit(asio::cancellation_type::terminal); });
        ASSERT_TRUE(eventually([this] { return server_done_.load(); }, 20s));
    }

    std::filesystem::path config_file() const { return config::config_path_for_home(home_.path()); }

    // Saves the settings with a modification time after the file's present one, as an edit made
    // a moment later has (the file system's clock need not have ticked since the last write).
    void save_settings(const config::Config& settings) const {
        std::error_code error;
        const auto before = std::filesystem::last_write_time(config_file(), error);
        ASSERT_TRUE(config::save_config_to(settings, config_file()));
        if (!error) std::filesystem::last_write_time(config_file(), before + 1s);
    }
    approval::WifiApprovals approvals() const { return approval::WifiApprovals(home_.path() / "data", ::geteuid(), ::getegid()); }

    ProtocolClient connect(const char* source, const std::string& model, const std::string& wifi_ip, bool negotiate = true,
                           std::uint32_t max_width = 1920, std::uint32_t max_height = 1080,
                           std::optional<int> receive_buffer = std::nullopt) {
        auto client = ProtocolClient::connect("127.0.0.1", port_.load(), 5s, std::string(source), receive_buffer);
        EXPECT_TRUE(client) << client.error().message;
        protocol::ClientHandshake handshake{.max_width = max_width,
                                            .max_height = max_height,
                                            .max_fps = 60,
                                            .codec_negotiation = negotiate,
                                            .model = model,
                                            .client_wifi_ip = wifi_ip};
        EXPECT_TRUE(client->send_handshake(handshake));
        return std::move(*client);
    }

    void set_latency_threshold(std::uint64_t milliseconds) {
        auto settings = config::load_config_from(config_file());
        settings.latency_threshold_ms = milliseconds;
        ASSERT_TRUE(config::save_config_to(settings, config_file()));
    }

    // A Wi-Fi tablet that completes its handshake and then reads nothing; returns once a video
    // write towards it is stuck.
    ProtocolClient connect_sleeping_tablet() {
        packet_bytes_->store(kPacketBeyondTheSendBuffer);
        ProtocolClient tablet = connect(kWifiSource, "Tab S9", "10.0.0.5", true, 1920, 1080, kSleepingReceiveBuffer);
        EXPECT_TRUE(eventually([&] { return unsent_bytes(port_.load(), tablet.local_port()) >= kStuckWriteBacklog; }, 20s));
        return tablet;
    }

    // Reads frames until a video packet arrives (keepalives may come first).
    static bool receives_video(ProtocolClient& client) {
        for (int i = 0; i < 100; ++i) {
            auto frame = client.read_frame(2s);
            if (!frame) return false;
            if (frame->header.kind == protocol::FrameKind::video) return true;
        }
        return false;
    }

    // The handshake response (with a codec byte), then video.
    static bool streams(ProtocolClient& client) { return client.read_response(true, 5s) && receives_video(client); }

    // Reads until the server closes the connection; the bytes it sent last.
    static protocol::Bytes tail_until_closed(ProtocolClient& client) {
        auto bytes = client.read_until_closed(10s);
        EXPECT_TRUE(bytes) << bytes.error().message;
        return bytes ? *bytes : protocol::Bytes{};
    }

    testing::TempDir home_;
    testing::IoThread io_;
    asio::strand<asio::io_context::executor_type> strand_ = io_.strand();
    std::shared_ptr<asio::cancellation_signal> stop_ = std::make_shared<asio::cancellation_signal>();
    std::atomic<bool> server_done_{false};
    std::atomic<std::uint16_t> port_{0};
    std::shared_ptr<std::atomic<bool>> usb_plugged_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> sessions_started_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> encoders_opened_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<std::size_t>> packet_bytes_ = std::make_shared<std::atomic<std::size_t>>(2);
    std::shared_ptr<std::atomic<int>> captures_running_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> capture_held_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> captures_overlapped_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> evdi_available_{true};
    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> display_setups_;
    Clock* server_clock_ = &real_clock();
};

TEST_F(StreamingServerTest, ClientGetsTheResponseThenVideoAndLeavingEndsTheSession) {
    testing::LogCapture logs;
    ProtocolClient client = connect(kWifiSource, "Tab S9", "10.0.0.5");
    auto response = client.read_response(true, 5s);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->host_text, "192.168.1.20;;wayland,plasma,debian");
    EXPECT_EQ(response->codec, protocol::CodecId::hevc);
    EXPECT_EQ(response->width, 1920u);  // the new tablet's full capability
    EXPECT_EQ(response->height, 1080u);
    EXPECT_TRUE(receives_video(client));
    EXPECT_TRUE(logs.contains("Connection handshake received: model='Tab S9', client_wifi_ip='10.0.0.5', max_size=1920x1080, max_fps=60"));

    // The device was recorded and is the active one while it streams.
    // The address remembered is the one it was seen at, not the one it reported.
    const auto settings = config::load_config_from(config_file());
    EXPECT_EQ(settings.active_device_model, "Tab S9");
    EXPECT_EQ(settings.client_ip, kWifiSource);
    ASSERT_EQ(settings.devices.size(), 1u);
    EXPECT_EQ(settings.devices[0].model, "Tab S9");
    EXPECT_EQ(settings.devices[0].ip, kWifiSource);

    client.close();
    ASSERT_TRUE(eventually([&] { return logs.contains("Client disconnected or stream ended. Dropping active session to ensure clean reconnection."); }));
    EXPECT_TRUE(eventually([&] { return captures_running_->load() == 0; }));  // the capture thread was stopped and joined
    EXPECT_EQ(config::load_config_from(config_file()).active_device_model, "");
}

// Releasing a session waits for its capture thread; the server goes on answering meanwhile,
// and the next client streams once the old capture has really ended.
TEST_F(StreamingServerTest, SessionWhoseCaptureIsSlowToEndDoesNotHoldTheServer) {
    testing::LogCapture logs;
    capture_held_->store(true);
    ProtocolClient client = connect(kWifiSource, "Tab S9", "10.0.0.5");
    ASSERT_TRUE(streams(client));
    client.close();
    ASSERT_TRUE(eventually([&] { return logs.contains("Waiting for EVDI capture thread to join..."); }));

    auto probe = ProtocolClient::connect("127.0.0.1", port_.load(), 5s);
    ASSERT_TRUE(probe) << probe.error().message;
    ASSERT_TRUE(probe->send_probe());
    EXPECT_EQ(probe->read_until_closed(10s).value_or(protocol::Bytes{}), protocol::Bytes{0x03});
    EXPECT_EQ(captures_running_->load(), 1);  // answered while the old capture still runs

    ProtocolClient next = connect(kWifiSource, "Tab S9", "10.0.0.5");
    capture_held_->store(false);
    EXPECT_TRUE(streams(next));
    EXPECT_EQ(sessions_started_->load(), 2);
    EXPECT_FALSE(captures_overlapped_->load());
    EXPECT_TRUE(logs.contains("EVDI capture thread joined successfully."));
}

// A peer that announces 65536 x 65536 and puts terminal escapes and line breaks into its texts:
// the values are bounded before anything logs, saves or sizes by them, and the daemon serves on.
TEST_F(StreamingServerTest, OversizedHandshakeWithControlCharactersIsBoundedAndServingGoesOn) {
    // The device's stored choice keeps the session small; the request itself is what is bounded.
    config::Config settings;
    config::DeviceSetting device{.model = "Tab[2J S9", .ip = "10.0.0.5", .width = 1280, .height = 800};
    device.auto_display_profile = false;
    settings.devices = {device};
    ASSERT_TRUE(config::save_config_to(settings, config_file()));
    ASSERT_TRUE(approvals().approve(*approval::make_wifi_device("Tab[2J S9", kWifiSource)));

    testing::LogCapture logs;
    {
        ProtocolClient client = connect(kWifiSource, "Tab\x1b[2J S9\n", "10.0.0.5\r\x1b]0;x\x07", true, 65536, 65536);
        auto response = client.read_response(true, 5s);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->width, 1280u);
        EXPECT_EQ(response->height, 800u);
        EXPECT_TRUE(receives_video(client));
        EXPECT_TRUE(logs.contains(
            "Connection handshake received: model='Tab[2J S9', client_wifi_ip='10.0.0.5]0;x', max_size=8192x8192, max_fps=60"));
        const auto saved = config::load_config_from(config_file());
        ASSERT_EQ(saved.devices.size(), 1u);  // recognised by its cleaned name
        EXPECT_EQ(saved.devices[0].max_width, 8192u);
        EXPECT_EQ(saved.devices[0].max_height, 8192u);
        EXPECT_EQ(saved.active_device_model, "Tab[2J S9");
        const std::string text = testing::read_file(config_file());
        EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }), 0);
        EXPECT_EQ(text.find("\\u001b"), std::string::npos);
    }
    ASSERT_TRUE(eventually([&] { return logs.contains("Client disconnected or stream ended. Dropping active session to ensure clean reconnection."); }));
    ProtocolClient next = connect(kWifiSource, "Pixel Tablet", "10.0.0.6");
    EXPECT_TRUE(streams(next));
}

TEST_F(StreamingServerTest, ClientWithoutCodecNegotiationGetsNoCodecByte) {
    ProtocolClient client = connect(kWifiSource, "Old Tablet", "10.0.0.9", false);
    auto response = client.read_response(false, 5s);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->codec, std::nullopt);
    EXPECT_TRUE(receives_video(client));  // the stream follows the shorter response directly
}

TEST_F(StreamingServerTest, SecondWifiClientIsToldTheStreamIsBusyAndTheFirstStreamsOn) {
    testing::LogCapture logs;
    ProtocolClient first = connect(kWifiSource, "Tab S9", "10.0.0.5");
    ASSERT_TRUE(streams(first));
    ProtocolClient second = connect(kWifiSource, "Pixel Tablet", "10.0.0.6");
    EXPECT_THAT(tail_until_closed(second), ::testing::ElementsAre(0xFE, 0xFF, 0xFF, 0xFF, 0x05));
    EXPECT_TRUE(logs.contains("Rejecting new WiFi connection, stream is busy."));
    EXPECT_TRUE(receives_video(first));
    EXPECT_EQ(sessions_started_->load(), 1);
}

TEST_F(StreamingServerTest, UsbConnectionTakesTheStreamOverFromWifi) {
    testing::LogCapture logs;
    ProtocolClient wifi = connect(kWifiSource, "Tab S9", "10.0.0.5");
    ASSERT_TRUE(streams(wifi));
    ProtocolClient usb = connect(kUsbSource, "Tab S9", "10.0.0.5");
    tail_until_closed(wifi);  // the Wi-Fi stream is ended ...
    auto response = usb.read_response(true, 5s);  // ... and the USB client served
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_TRUE(receives_video(usb));
    EXPECT_TRUE(logs.contains("New USB connection taking over WiFi session!"));
}

TEST_F(StreamingServerTest, TabletThatStopsReadingIsDroppedAtTheWriteLimit) {
    testing::LogCapture logs;
    set_latency_threshold(1);  // the write limit is then its floor, 2 s
    ProtocolClient sleeping = connect_sleeping_tablet();
    ASSERT_TRUE(eventually([&] { return logs.contains("Client has not taken the stream for 2000ms (it stopped reading); dropping it."); },
                           30s));
    ASSERT_TRUE(eventually([&] { return logs.contains("Client disconnected or stream ended. Dropping active session to ensure clean reconnection."); }));
    // The server is free for the next tablet.
    packet_bytes_->store(2);
    ProtocolClient next = connect(kWifiSource, "Pixel Tablet", "10.0.0.6");
    EXPECT_TRUE(streams(next));
}

// The USB client is answered at once, not after the stalled write towards the sleeping tablet
// gives up (20 s here).
TEST_F(StreamingServerTest, UsbClientTakesOverWithinASecondFromATabletThatStoppedReading) {
    testing::LogCapture logs;
    set_latency_threshold(5000);
    ProtocolClient sleeping = connect_sleeping_tablet();
    const auto asked = std::chrono::steady_clock::now();
    ProtocolClient usb = connect(kUsbSource, "Tab S9", "10.0.0.5");
    auto response = usb.read_response(true, 20s);
    const auto answered_after = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_LE(answered_after, 1s);
    EXPECT_TRUE(logs.contains("New USB connection taking over WiFi session!"));
    EXPECT_EQ(logs.count_containing("Client has not taken the stream"), 0);
    EXPECT_EQ(logs.count_containing("TCP write error"), 0);  // the cut-off write is not reported as a failure
    EXPECT_TRUE(receives_video(usb));
}

TEST_F(StreamingServerTest, PluggedInUsbCableEndsTheWifiStream) {
    testing::LogCapture logs;
    ProtocolClient wifi = connect(kWifiSource, "Tab S9", "10.0.0.5");
    ASSERT_TRUE(streams(wifi));
    usb_plugged_->store(true);
    tail_until_closed(wifi);
    EXPECT_TRUE(logs.contains("USB connected while streaming on WiFi. Disconnecting WiFi to switch to USB."));
}

// The phone streams over USB, reporting the Wi-Fi address it has, then its cable is pulled and
// another tablet takes the stream over Wi-Fi.
class UsbPriorityTest : public StreamingServerTest {
protected:
    // The priority window runs on a manual clock: only the test moves it.
    void SetUp() override {
        server_clock_ = &clock_;
        StreamingServerTest::SetUp();
    }

    void usb_phone_leaves_and_another_tablet_streams(testing::LogCapture& logs) {
        ProtocolClient usb = connect(kUsbSource, "Tab S9", kWifiSource);
        ASSERT_TRUE(streams(usb));
        usb.close();
        ASSERT_TRUE(eventually([&] {
            return logs.contains(std::string("USB connection ended. Setting priority for WiFi fallback for this IP: ") + kWifiSource);
        }));
        other_.emplace(connect(kOtherWifiSource, "Pixel Tablet", "10.0.0.6"));
        ASSERT_TRUE(other_->read_response(true, 5s));
    }

    std::optional<ProtocolClient> other_;
    testing::ManualClock clock_;
};

TEST_F(UsbPriorityTest, PhoneLeavingUsbHasTwoSecondsToTakeTheStreamBackOverWifi) {
    testing::LogCapture logs;
    usb_phone_leaves_and_another_tablet_streams(logs);
    clock_.sleep_for(1999ms);
    ProtocolClient back = connect(kWifiSource, "Tab S9", kWifiSource);
    tail_until_closed(*other_);
    ASSERT_TRUE(back.read_response(true, 5s));
    EXPECT_TRUE(logs.contains("Priority client (recently disconnected USB) taking over WiFi session!"));
}

// The claim is the address the newcomer is seen at: reporting the phone's address is not enough,
// even for an approved device.
TEST_F(UsbPriorityTest, ClaimFromAnotherAddressIsRefusedAsBusy) {
    testing::LogCapture logs;
    usb_phone_leaves_and_another_tablet_streams(logs);
    ProtocolClient spoofer = connect(kOtherWifiSource, "Tab S9", kWifiSource);
    EXPECT_THAT(tail_until_closed(spoofer), ::testing::ElementsAreArray(kBusyFrame));
    EXPECT_FALSE(logs.contains("Priority client (recently disconnected USB) taking over WiFi session!"));
    EXPECT_TRUE(receives_video(*other_));
}

TEST_F(UsbPriorityTest, PriorityOfALeftUsbPhoneExpiresAfterTwoSeconds) {
    testing::LogCapture logs;
    usb_phone_leaves_and_another_tablet_streams(logs);
    clock_.sleep_for(2000ms);
    ProtocolClient late = connect(kWifiSource, "Tab S9", kWifiSource);
    EXPECT_THAT(tail_until_closed(late), ::testing::ElementsAreArray(kBusyFrame));
}

// A USB phone that reports no Wi-Fi address leaves no claim: an empty address is nobody's.
TEST_F(StreamingServerTest, UsbPhoneWithoutAnAddressLeavesNoPriority) {
    testing::LogCapture logs;
    ProtocolClient usb = connect(kUsbSource, "Tab S9", "");
    ASSERT_TRUE(streams(usb));
    usb.close();
    ASSERT_TRUE(eventually([&] { return logs.contains("USB connection ended. Setting priority for WiFi fallback for this IP: "); }));
    ProtocolClient other = connect(kOtherWifiSource, "Pixel Tablet", "");
    ASSERT_TRUE(other.read_response(true, 5s));
    ProtocolClient claimant = connect(kWifiSource, "Tab S9", "");
    EXPECT_THAT(tail_until_closed(claimant), ::testing::ElementsAreArray(kBusyFrame));
    EXPECT_EQ(config::load_config_from(config_file()).client_ip, kOtherWifiSource);
}

TEST_F(StreamingServerTest, UnapprovedWifiDeviceIsToldBusyAndWaitsForApproval) {
    testing::LogCapture logs;
    {
        ProtocolClient stranger = connect(kWifiSource, "Galaxy Tab A\x1b[2J", "10.0.0.8");
        EXPECT_THAT(tail_until_closed(stranger), ::testing::ElementsAreArray(kBusyFrame));
    }
    // Nothing of it was kept but the waiting entry: no session, no settings file.
    EXPECT_EQ(sessions_started_->load(), 0);
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    const auto waiting = approvals().pending();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0], (approval::WifiDevice{"Galaxy Tab A[2J", kWifiSource}));
    EXPECT_EQ(logs.count_containing("Connection handshake received"), 0);

    ASSERT_TRUE(approvals().approve(waiting[0]));
    ProtocolClient approved = connect(kWifiSource, "Galaxy Tab A\x1b[2J", "10.0.0.8");
    EXPECT_TRUE(streams(approved));
    EXPECT_TRUE(approvals().pending().empty());
}

TEST_F(StreamingServerTest, OpenSettingLetsUnapprovedWifiDevicesStream) {
    auto settings = config::Config::defaults();
    settings.allow_unapproved_wifi_clients = true;
    ASSERT_TRUE(config::save_config_to(settings, config_file()));
    ProtocolClient stranger = connect(kWifiSource, "Galaxy Tab A", "10.0.0.8");
    EXPECT_TRUE(streams(stranger));
    EXPECT_TRUE(approvals().pending().empty());
}

// Switches the effective uid of the calling thread only (the raw system call, not the libc
// wrapper that changes every thread); sockets it creates meanwhile belong to that account.
class ThreadEffectiveUid {
public:
    explicit ThreadEffectiveUid(std::uint32_t uid) { changed_ = ::syscall(SYS_setresuid, -1, uid, -1) == 0; }
    ~ThreadEffectiveUid() {
        if (changed_) (void)::syscall(SYS_setresuid, -1, 0, -1);
    }
    bool changed() const { return changed_; }

private:
    bool changed_ = false;
};

// Another local account on loopback is no adb tunnel: a Wi-Fi client at 127.0.0.1, unapproved.
TEST_F(StreamingServerTest, LoopbackConnectionOfAnotherAccountIsNotAUsbClient) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to open a socket as a second account";
    testing::LogCapture logs;
    std::optional<ProtocolClient> intruder;
    std::thread([&] {
        ThreadEffectiveUid as_other(kOtherAccount);
        ASSERT_TRUE(as_other.changed());
        intruder.emplace(connect(kUsbSource, "Tab S9", kWifiSource));
    }).join();
    ASSERT_TRUE(intruder);
    EXPECT_THAT(tail_until_closed(*intruder), ::testing::ElementsAreArray(kBusyFrame));
    EXPECT_TRUE(logs.contains("Local connection from account 65534 (not the desktop user, root or the adb server); treating it as a WiFi client."));
    EXPECT_EQ(approvals().pending(), (std::vector<approval::WifiDevice>{{"Tab S9", "127.0.0.1"}}));
    EXPECT_EQ(sessions_started_->load(), 0);

    // The same from this test's own account is the USB tunnel.
    ProtocolClient usb = connect(kUsbSource, "Tab S9", kWifiSource);
    EXPECT_TRUE(streams(usb));
}

TEST_F(StreamingServerTest, MissingEvdiModuleSendsTheFatalFrameAfterTheResponse) {
    evdi_available_ = false;
    ProtocolClient client = connect(kWifiSource, "Tab S9", "10.0.0.5");
    ASSERT_TRUE(client.read_response(true, 5s));
    EXPECT_THAT(tail_until_closed(client), ::testing::ElementsAre(0xFE, 0xFF, 0xFF, 0xFF, 0x02));
}

TEST_F(StreamingServerTest, SameParametersReuseTheSessionOtherwiseItIsRecreated) {
    testing::LogCapture logs;
    evdi_available_ = false;  // each connection ends right after its response; the session stays
    {
        ProtocolClient client = connect(kWifiSource, "Tab S9", "10.0.0.5");
        ASSERT_TRUE(client.read_response(true, 5s));
        tail_until_closed(client);
    }
    {
        ProtocolClient client = connect(kWifiSource, "Tab S9", "10.0.0.5");
        ASSERT_TRUE(client.read_response(true, 5s));
        tail_until_closed(client);
    }
    EXPECT_EQ(encoders_opened_->load(), 1);  // opened before the response, so already counted
    // A new refresh rate for the device: the next connection gets a new session.
    auto settings = config::load_config_from(config_file());
    settings.devices.at(0).fps = 30;
    settings.devices.at(0).auto_display_profile = false;
    ASSERT_TRUE(config::save_config_to(settings, config_file()));
    ProtocolClient client = connect(kWifiSource, "Tab S9", "10.0.0.5");
    ASSERT_TRUE(client.read_response(true, 5s));
    tail_until_closed(client);
    EXPECT_EQ(encoders_opened_->load(), 2);
    EXPECT_EQ(logs.count_containing("Refresh rate mismatch (active: 60Hz, requested: 30Hz). Recreating session..."), 1);
}

TEST_F(StreamingServerTest, BitrateChangeAppliesLiveButARefreshRateChangeReconnects) {
    testing::LogCapture logs;
    ProtocolClient client = connect(kWifiSource, "Tab S9", "10.0.0.5");
    ASSERT_TRUE(streams(client));

    auto settings = config::load_config_from(config_file());
    settings.devices.at(0).bitrate = 12'000'000;
    save_settings(settings);
    ASSERT_TRUE(eventually([&] { return logs.contains("Bitrate/Quality changed via config. Applying dynamically..."); }));
    EXPECT_TRUE(receives_video(client));  // still connected

    settings.devices.at(0).fps = 30;
    save_settings(settings);
    tail_until_closed(client);
    EXPECT_TRUE(logs.contains("Resolution/FPS/Codec/EncoderMode changed via config. Reconnecting client to apply changes."));
}

TEST_F(StreamingServerTest, PlacementChangeReconfiguresTheDisplayWithoutReconnecting) {
    testing::LogCapture logs;
    ProtocolClient client = connect(kWifiSource, "Tab S9", "10.0.0.5");
    ASSERT_TRUE(streams(client));
    auto settings = config::load_config_from(config_file());
    settings.devices.at(0).display_placement = "right";
    save_settings(settings);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex_);
        return display_setups_.size() == 1;
    }));
    EXPECT_TRUE(receives_video(client));
    EXPECT_EQ(sessions_started_->load(), 1);
}

}  // namespace
}  // namespace lumenfold::transport::wifi
