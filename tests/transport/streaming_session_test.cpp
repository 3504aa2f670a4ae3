// A session's capture and encoding threads: encoder choice from the settings and the
// environment switches, dynamic bitrate changes, the software fallback, the newest frame for a
// slow encoder, fewer and current frames for a slow reader, and a whole pipeline from a
// simulated display to decodable H.264.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "daemon/touch_mapping/input_state.h"
#include "daemon/transport/wifi/active_session.h"
#include "daemon/transport/wifi/encoding_task.h"
#include "daemon/transport/wifi/stream_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/simulated_display.h"
#include "tests/support/temp_dir.h"

// Freed memory is reused at once instead of waiting in the address checker's quarantine, so the
// resident memory of the soak below measures the program, not the checker.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace lumenfold::transport::wifi {
namespace {

using namespace std::chrono_literals;
using encoder::EncoderMode;
using evdi_manager::FrameHandOver;
using testing::eventually;

// What one scripted encoder does per frame.
enum class Output { packet, empty, error };

struct EncoderScript {
    std::string name = "VA-API";
    bool software = false;
    bool hevc = true;
    Output output = Output::packet;
};

// Records every encoder request and every encoded frame; hands out scripted encoders in order
// (the last one repeats).
struct EncoderBench {
    struct Encoded {
        std::string encoder;
        bool key_frame;
        std::uint8_t first_byte;
    };

    std::mutex mutex;
    std::deque<EncoderScript> scripts{EncoderScript{}};
    std::vector<EncoderRequest> requests;
    std::vector<std::string> request_codecs;
    std::vector<Encoded> encoded;
    std::vector<std::string> statuses;
    bool fail_next_open = false;
    // While closed, an encode waits until the test opens it again (a slow encoder).
    std::condition_variable gate_changed;
    bool gate_open = true;
    bool encoding = false;

    class Scripted final : public SessionEncoder {
    public:
        Scripted(EncoderBench& bench, EncoderScript script) : bench_(bench), script_(std::move(script)) {}
        Result<void> encode_frame(const encoder::BgraPicture& picture, bool key, std::vector<std::uint8_t>& packet) override {
            std::unique_lock lock(bench_.mutex);
            const std::uint8_t mark = picture.pixels.empty() ? std::uint8_t{0} : picture.pixels[0];
            bench_.encoded.push_back({script_.name, key, mark});
            bench_.encoding = true;
            bench_.gate_changed.notify_all();
            bench_.gate_changed.wait(lock, [&] { return bench_.gate_open; });
            bench_.encoding = false;
            packet.clear();
            if (script_.output == Output::error) return fail("device lost");
            if (script_.output == Output::packet) packet = {0, 0, 0, 1, mark};
            return {};
        }
        bool is_software() const override { return script_.software; }
        bool is_hevc() const override { return script_.hevc; }
        std::string_view name() const override { return script_.name; }

    private:
        EncoderBench& bench_;
        EncoderScript script_;
    };

    EncoderFactory factory() {
        return [this](const EncoderRequest& request) -> Result<std::unique_ptr<SessionEncoder>> {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            request_codecs.emplace_back(request.codec);
            if (std::exchange(fail_next_open, false)) return fail("no encoder here");
            EncoderScript script = scripts.front();
            if (scripts.size() > 1) scripts.pop_front();
            return std::make_unique<Scripted>(*this, script);
        };
    }
    EncoderStatusPublisher publisher() {
        return [this](std::string_view name, std::string_view codec) {
            std::lock_guard lock(mutex);
            statuses.push_back(std::string(name) + " (" + std::string(codec) + ")");
        };
    }
    template <typename T>
    T locked(const std::function<T()>& read) {
        std::lock_guard lock(mutex);
        return read();
    }
    std::size_t encoded_count() {
        return locked<std::size_t>([&] { return encoded.size(); });
    }
    void set_gate(bool open) {
        {
            std::lock_guard lock(mutex);
            gate_open = open;
        }
        gate_changed.notify_all();
    }
    // Waits (bounded) until an encode has started and waits at the closed gate.
    bool encode_waiting_at_gate() {
        std::unique_lock lock(mutex);
        return gate_changed.wait_for(lock, 10s, [&] { return encoding; });
    }
};

// Runs the encoding task on its own thread with the hand-over and packet channel a session
// gives it; the test is the capture thread.
class EncodingTaskTest : public ::testing::Test {
protected:
    void start(EncoderScript first, std::size_t packet_capacity = PacketChannel::kCapacity) {
        packets = std::make_shared<PacketChannel>(packet_capacity);
        controls->bitrate = 8'000'000;
        controls->encoder_preset = 1;
        auto created = FrameHandOver::create(FrameHandOver::kBuffers, 32, real_clock());
        ASSERT_TRUE(created);
        frames = *created;
        bench.scripts.pop_front();
        bench.scripts.push_front(first);
        auto opened = bench.factory()(EncoderRequest{EncoderMode::auto_select, "auto", 4, 2, 60, 8'000'000, 1});
        ASSERT_TRUE(opened);
        thread = std::thread(run_encoding_task, EncodingTaskSetup{.encoder = std::move(*opened),
                                                                  .mode = EncoderMode::auto_select,
                                                                  .codec = "auto",
                                                                  .width = 4,
                                                                  .height = 2,
                                                                  .fps = 60,
                                                                  .bitrate = 8'000'000,
                                                                  .preset = 1,
                                                                  .frames = frames,
                                                                  .packets = packets,
                                                                  .controls = controls,
                                                                  .open_encoder = bench.factory(),
                                                                  .publish_status = bench.publisher()});
    }

    // A grab: a 4x2 picture whose first byte is `mark`, handed over as the newest frame.
    void publish(std::uint8_t mark) {
        evdi_manager::FrameBuffer* buffer = frames->acquire();
        ASSERT_NE(buffer, nullptr);
        std::fill(buffer->memory.begin(), buffer->memory.end(), mark);
        buffer->width = 4;
        buffer->height = 2;
        buffer->stride = 16;
        frames->publish(*buffer, real_clock().now());
    }
    // A grab, and the wait until the encoder has encoded it.
    void deliver(std::uint8_t mark) {
        const std::size_t before = bench.encoded_count();
        publish(mark);
        ASSERT_TRUE(eventually([&] { return bench.encoded_count() == before + 1; }));
    }

    void finish() {
        if (frames) frames->close_sender();
        if (thread.joinable()) thread.join();
    }
    void TearDown() override {
        bench.set_gate(true);
        if (packets) packets->close_receiver();
        finish();
    }

    EncoderBench bench;
    std::shared_ptr<PacketChannel> packets;
    std::shared_ptr<SessionControls> controls = std::make_shared<SessionControls>();
    std::shared_ptr<FrameHandOver> frames;
    std::thread thread;
};

TEST_F(EncodingTaskTest, FirstFrameIsAKeyFrameAndBuffersGoBackForReuse) {
    start(EncoderScript{});
    deliver(1);
    deliver(2);
    finish();
    ASSERT_EQ(bench.encoded.size(), 2u);
    EXPECT_TRUE(bench.encoded[0].key_frame);
    EXPECT_FALSE(bench.encoded[1].key_frame);
    EXPECT_EQ(packets->queued(), 2u);
    EXPECT_EQ(frames->stats().taken, 2u);
    EXPECT_TRUE(frames->receiver_closed());  // the ended task let the capture know
}

TEST_F(EncodingTaskTest, EndOfTheFrameChannelClosesThePacketChannel) {
    start(EncoderScript{});
    finish();
    testing::IoThread io;
    auto strand = io.strand();
    auto outcome = asio::co_spawn(strand, packets->receive_for(1s), asio::use_future).get();
    EXPECT_EQ(outcome.outcome, PacketChannel::Outcome::closed);
}

TEST_F(EncodingTaskTest, BitrateChangeRecreatesTheEncoderBeforeTheNextFrameWhichIsAKeyFrame) {
    testing::LogCapture logs;
    start(EncoderScript{.name = "VA-API"});
    deliver(1);
    {
        std::lock_guard lock(bench.mutex);
        bench.scripts = {EncoderScript{.name = "VA-API second"}};
    }
    controls->bitrate = 20'000'000;
    controls->encoder_preset = 3;
    deliver(2);
    finish();
    ASSERT_EQ(bench.requests.size(), 2u);
    EXPECT_EQ(bench.requests[1].bitrate, 20'000'000u);
    EXPECT_EQ(bench.requests[1].preset, 3);
    EXPECT_EQ(bench.request_codecs[1], "auto");
    ASSERT_EQ(bench.encoded.size(), 2u);
    EXPECT_EQ(bench.encoded[1].encoder, "VA-API second");
    EXPECT_TRUE(bench.encoded[1].key_frame);
    EXPECT_THAT(bench.statuses, ::testing::ElementsAre("VA-API second (hevc)"));
    EXPECT_TRUE(logs.contains("Dynamically recreating encoder with Quality=3 Bitrate=20000000"));
}

TEST_F(EncodingTaskTest, FailedRecreationKeepsTheOldEncoder) {
    testing::LogCapture logs;
    start(EncoderScript{.name = "NVENC"});
    {
        std::lock_guard lock(bench.mutex);
        bench.fail_next_open = true;
    }
    controls->bitrate = 1'000'000;
    deliver(1);
    finish();
    ASSERT_EQ(bench.encoded.size(), 1u);
    EXPECT_EQ(bench.encoded[0].encoder, "NVENC");
    EXPECT_TRUE(logs.contains("Failed to apply new quality/bitrate dynamically!"));
}

struct FallbackCase {
    const char* name;
    Output output;
    int frames_before_switch;  // frames the hardware encoder gets
    bool hevc;                 // the codec the client was told
    EncoderScript software;    // what the software request yields
    bool stream_goes_on;
};

class SoftwareFallbackTest : public EncodingTaskTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(SoftwareFallbackTest, StalledHardwareEncoderIsReplacedInTheNegotiatedCodecOrTheStreamEnds) {
    const FallbackCase& c = GetParam();
    testing::LogCapture logs;
    start(EncoderScript{.name = "VA-API", .hevc = c.hevc, .output = c.output});
    {
        std::lock_guard lock(bench.mutex);
        bench.scripts = {c.software};
    }
    const int frames_sent = c.frames_before_switch + (c.stream_goes_on ? 1 : 0);
    for (int i = 0; i < frames_sent; ++i) deliver(static_cast<std::uint8_t>(i));
    if (!c.stream_goes_on) {
        // The task closes the packet channel by itself while the capture side is still open, and
        // nothing in the other codec ever reaches the client.
        testing::IoThread io;
        auto strand = io.strand();
        auto received = asio::co_spawn(strand, packets->receive_for(10s), asio::use_future).get();
        EXPECT_EQ(received.outcome, PacketChannel::Outcome::closed);
    }
    finish();

    const std::size_t hardware_frames = static_cast<std::size_t>(c.frames_before_switch);
    ASSERT_EQ(bench.encoded.size(), hardware_frames + (c.stream_goes_on ? 1 : 0));
    for (std::size_t i = 0; i < hardware_frames; ++i) EXPECT_EQ(bench.encoded[i].encoder, "VA-API") << i;
    ASSERT_EQ(bench.requests.size(), 2u);
    EXPECT_EQ(bench.requests[1].mode, EncoderMode::software);
    EXPECT_EQ(bench.request_codecs[1], c.hevc ? "hevc" : "h264");
    EXPECT_EQ(bench.requests[1].bitrate, 8'000'000u);
    EXPECT_EQ(logs.count_containing("VA-API encoder is not producing video; switching to "), 1);
    if (c.stream_goes_on) {
        EXPECT_EQ(bench.encoded.back().encoder, c.software.name);
        EXPECT_TRUE(bench.encoded.back().key_frame);
        EXPECT_THAT(bench.statuses, ::testing::ElementsAre(c.software.name + (c.hevc ? " (hevc)" : " (h264)")));
        EXPECT_EQ(packets->queued(), 1u);
    } else {
        EXPECT_TRUE(bench.statuses.empty());
        EXPECT_TRUE(logs.contains("No HEVC software encoder to take over; ending the stream so the client negotiates again."));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, SoftwareFallbackTest,
    ::testing::Values(
        FallbackCase{"HevcSixtyEmptyOutputsGoesToLibx265", Output::empty, 60, true,
                     EncoderScript{.name = "libx265", .software = true, .hevc = true}, true},
        FallbackCase{"HevcTwoErrorsGoesToLibx265", Output::error, 2, true,
                     EncoderScript{.name = "libx265", .software = true, .hevc = true}, true},
        FallbackCase{"H264TwoErrorsGoesToLibx264", Output::error, 2, false,
                     EncoderScript{.name = "libx264", .software = true, .hevc = false}, true},
        // Without libx265 the software request yields H.264, which the client cannot decode.
        FallbackCase{"HevcWithoutLibx265EndsTheStream", Output::empty, 60, true,
                     EncoderScript{.name = "libx264", .software = true, .hevc = false}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncodingTaskTest, EmptyOutputOfASoftwareEncoderIsNormal) {
    start(EncoderScript{.name = "libx264", .software = true, .hevc = false, .output = Output::empty});
    for (int i = 0; i < 70; ++i) deliver(1);
    finish();
    EXPECT_EQ(bench.requests.size(), 1u);
    EXPECT_EQ(bench.encoded.size(), 70u);
}

// While the encoder works on one frame, the capture keeps grabbing: only the newest waits, and
// that is the one the encoder gets next.
TEST_F(EncodingTaskTest, ASlowEncoderIsHandedTheNewestFrameAndNoMoreThanOneWaits) {
    start(EncoderScript{});
    bench.set_gate(false);
    publish(1);
    ASSERT_TRUE(bench.encode_waiting_at_gate());
    for (std::uint8_t mark = 2; mark <= 20; ++mark) {
        publish(mark);
        EXPECT_LE(frames->waiting(), 1u);
    }
    bench.set_gate(true);
    ASSERT_TRUE(eventually([&] { return bench.encoded_count() == 2; }));
    finish();
    ASSERT_EQ(bench.encoded.size(), 2u);
    EXPECT_EQ(bench.encoded[0].first_byte, 1);
    EXPECT_EQ(bench.encoded[1].first_byte, 20);  // 2 to 19 were replaced before it got to them
    const auto stats = frames->stats();
    EXPECT_EQ(stats.most_waiting, 1u);
    EXPECT_EQ(stats.replaced, 18u);
}

// Nobody reads the packets: the encoder stops at two queued packets and takes no frame; once
// the reader takes one, the frame it encodes is the newest, and the stream it continues has no
// hole in it (no packet was dropped, so no key frame is needed).
TEST_F(EncodingTaskTest, ASlowReaderGetsFewerCurrentFramesAndNeverAGrowingQueue) {
    start(EncoderScript{});
    deliver(1);
    deliver(2);
    for (std::uint8_t mark = 3; mark <= 9; ++mark) {
        publish(mark);
        EXPECT_LE(frames->waiting(), 1u);
    }
    ASSERT_TRUE(eventually([&] { return packets->queued() == 2; }));
    EXPECT_EQ(bench.encoded_count(), 2u);

    testing::IoThread io;
    auto strand = io.strand();
    auto first = asio::co_spawn(strand, packets->receive_for(1s), asio::use_future).get();
    ASSERT_EQ(first.outcome, PacketChannel::Outcome::packet);
    EXPECT_EQ(first.packet.back(), 1);
    ASSERT_TRUE(eventually([&] { return bench.encoded_count() == 3; }));
    finish();
    EXPECT_EQ(bench.encoded[2].first_byte, 9);
    EXPECT_FALSE(bench.encoded[2].key_frame);
    EXPECT_EQ(packets->queued(), 2u);
    EXPECT_EQ(frames->stats().taken, 3u);
}

// Packets a reused session throws away leave a hole: the server asks for a key frame, and the
// next packet the new reader gets is one.
TEST_F(EncodingTaskTest, DiscardedPacketsAreFollowedByAKeyFrame) {
    start(EncoderScript{});
    deliver(1);
    deliver(2);
    ASSERT_TRUE(eventually([&] { return packets->queued() == 2; }));
    EXPECT_EQ(packets->discard_queued(), 2u);
    controls->key_frame_request.store(true);
    deliver(3);
    finish();
    EXPECT_TRUE(bench.encoded[2].key_frame);
    EXPECT_EQ(packets->queued(), 1u);
}

// ---------------------------------------------------------------------------------------------
// start_session

struct SessionBench {
    EncoderBench encoders;
    std::map<std::string, bool> flags;
    config::Config settings;

    struct CaptureCall {
        std::uint32_t width = 0, height = 0, fps = 0;
        std::size_t buffers = 0;
        std::size_t buffer_bytes = 0;
    };
    std::shared_ptr<std::mutex> capture_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<CaptureCall>> captures = std::make_shared<std::vector<CaptureCall>>();
    std::shared_ptr<std::atomic<int>> captures_ended = std::make_shared<std::atomic<int>>(0);

    SessionEnvironment environment() {
        return SessionEnvironment{
            .load_settings = [this] { return settings; },
            .display_backend = [] { return session::DisplayBackend::KdeKwin; },
            .env_flag = [this](const char* name) { return flags.contains(name) && flags.at(name); },
            // Stands in for the virtual display: hands over one frame, then waits for the stop
            // flag (at most 10 s).
            .run_capture = [mutex = capture_mutex, captures = captures, ended = captures_ended](
                               std::shared_ptr<FrameHandOver> frames, evdi_manager::StopFlag stop, std::uint32_t w, std::uint32_t h,
                               std::uint32_t fps) -> Result<void> {
                {
                    std::lock_guard lock(*mutex);
                    captures->push_back({w, h, fps, frames->buffer_count(), frames->buffer_bytes()});
                }
                if (auto* buffer = frames->acquire()) {
                    buffer->memory[0] = 42;
                    buffer->width = w;
                    buffer->height = h;
                    buffer->stride = std::size_t{w} * 4;
                    frames->publish(*buffer, real_clock().now());
                }
                for (int i = 0; i < 10'000 && !stop->load(); ++i) std::this_thread::sleep_for(1ms);
                ++*ended;
                return {};
            },
            .open_encoder = encoders.factory(),
            .publish_encoder_status = encoders.publisher(),
        };
    }
};

TEST(StartSession, OpensTheEncoderFromTheConnectedDevicesSettingsAndPublishesIt) {
    testing::LogCapture logs;
    SessionBench bench;
    bench.settings.video_codec = "h264";
    bench.settings.encoder_mode = "auto";
    bench.settings.display_mode = "mirror";
    bench.settings.active_device_model = "Tab S9";
    config::DeviceSetting device{.model = "Tab S9", .ip = "10.0.0.5", .width = 2560, .height = 1600};
    device.video_codec = "hevc";
    device.encoder_mode = "hw";
    bench.settings.devices = {device};
    bench.encoders.scripts = {EncoderScript{.name = "NVENC", .hevc = true}};

    auto session = start_session(2560, 1600, 120, bench.environment());
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(touch_mapping::IS_MIRROR_MODE.load());
    touch_mapping::IS_MIRROR_MODE = false;
    EXPECT_EQ(session->codec_id(), protocol::CodecId::hevc);
    ASSERT_EQ(bench.encoders.requests.size(), 1u);
    EXPECT_EQ(bench.encoders.requests[0].mode, EncoderMode::hardware);
    EXPECT_EQ(bench.encoders.request_codecs[0], "hevc");
    EXPECT_EQ(bench.encoders.requests[0].fps, 120u);
    EXPECT_THAT(bench.encoders.statuses, ::testing::ElementsAre("NVENC (hevc)"));
    EXPECT_TRUE(logs.contains("Using NVENC video encoder (Codec ID: 0x01)"));
    EXPECT_TRUE(logs.contains("Starting new streaming session with resolution 2560x1600 (Target: 120 FPS, Bitrate: 8000000 bps, Backend: kde-kwin)..."));

    // The capture thread got the session's size and the two frame buffers made for it; its
    // frame reaches the encoder and comes out as a packet.
    ASSERT_TRUE(eventually([&] { return bench.encoders.locked<std::size_t>([&] { return bench.encoders.encoded.size(); }) == 1; }));
    {
        std::lock_guard lock(*bench.capture_mutex);
        ASSERT_EQ(bench.captures->size(), 1u);
        EXPECT_EQ(bench.captures->at(0).width, 2560u);
        EXPECT_EQ(bench.captures->at(0).buffers, 2u);
        EXPECT_EQ(bench.captures->at(0).buffer_bytes, 2560u * 1600u * 4u);
    }
    EXPECT_EQ(bench.encoders.encoded[0].first_byte, 42);
    EXPECT_TRUE(bench.encoders.encoded[0].key_frame);

    session.reset();  // stops and joins the capture thread
    EXPECT_EQ(bench.captures_ended->load(), 1);
    EXPECT_TRUE(logs.contains("EVDI capture thread joined successfully."));
}

struct ModeCase {
    const char* name;
    std::map<std::string, bool> flags;
    std::string mode_text;
    EncoderMode expected;
    std::uint32_t expected_fps;
    std::uint8_t expected_preset;
};

class SessionEncoderModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SessionEncoderModeTest, SwitchesAndSettingsChooseTheModeAndSoftwareCapsRateAndPreset) {
    SessionBench bench;
    bench.flags = GetParam().flags;
    bench.settings.encoder_mode = GetParam().mode_text;
    bench.settings.encoder_preset = 9;
    auto session = start_session(1920, 1080, 120, bench.environment());
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(bench.encoders.requests.size(), 1u);
    EXPECT_EQ(bench.encoders.requests[0].mode, GetParam().expected);
    EXPECT_EQ(bench.encoders.requests[0].fps, GetParam().expected_fps);
    EXPECT_EQ(bench.encoders.requests[0].preset, GetParam().expected_preset);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(*bench.capture_mutex);
        return !bench.captures->empty();
    }));
    std::lock_guard lock(*bench.capture_mutex);
    EXPECT_EQ(bench.captures->at(0).fps, GetParam().expected_fps);  // the capture runs at the capped rate too
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SessionEncoderModeTest,
    ::testing::Values(ModeCase{"ForcedSoftware", {{"LUMENFOLD_FORCE_SOFTWARE_ENCODER", true}}, "auto", EncoderMode::software, 60, 5},
                      ModeCase{"HardwareSwitchWins",
                               {{"LUMENFOLD_ENABLE_HARDWARE_ENCODER", true}, {"LUMENFOLD_FORCE_SOFTWARE_ENCODER", true}},
                               "sw",
                               EncoderMode::hardware,
                               120,
                               9},
                      ModeCase{"SettingsSoftware", {}, "software", EncoderMode::software, 60, 5},
                      ModeCase{"SettingsHw", {}, "hw", EncoderMode::hardware, 120, 9},
                      ModeCase{"AnythingElseIsAutomatic", {}, "Hardware", EncoderMode::auto_select, 120, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartSession, EncoderThatCannotOpenGivesNoSessionAndStopsTheCapture) {
    testing::LogCapture logs;
    SessionBench bench;
    bench.encoders.fail_next_open = true;
    auto ended = bench.captures_ended;
    EXPECT_EQ(start_session(1280, 800, 60, bench.environment()), nullptr);
    EXPECT_TRUE(logs.contains("Failed to initialize Video Encoder: no encoder here"));
    EXPECT_TRUE(eventually([&] { return ended->load() == 1; }));
}

// The real capture loop on a simulated display, with a desktop that is never asked anything.
CaptureRunner capture_on(std::shared_ptr<testing::SimulatedDisplay> display, const std::filesystem::path& root) {
    return [display, paths = evdi_manager::EvdiPaths{.dri_dir = root / "dri", .sysfs_evdi = root / "sys"}](
               std::shared_ptr<FrameHandOver> frames, evdi_manager::StopFlag stop, std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
        evdi_manager::DesktopLink quiet_desktop{.is_gnome = [] { return false; },
                                                .start_display_setup = [](std::uint32_t, std::uint32_t) {},
                                                .prime_output = [](std::uint32_t, std::uint32_t) {},
                                                .start_gnome_safety_delay = [](std::uint32_t, std::uint32_t) {},
                                                .capture_ended = [] {},
                                                .write_first_frame = [](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                                                                        std::size_t) {}};
        evdi_manager::EvdiManager manager(w, h, evdi_manager::EvdiSystem{display.get(), &real_clock(), paths, quiet_desktop});
        return manager.run_capture_loop(std::move(frames), std::move(stop), fps);
    };
}

// An encoder that must not outlive anything of the test: it produces nothing and owns nothing.
class SilentEncoder final : public SessionEncoder {
public:
    Result<void> encode_frame(const encoder::BgraPicture&, bool, std::vector<std::uint8_t>& packet) override {
        packet.clear();
        return {};
    }
    bool is_software() const override { return true; }
    bool is_hevc() const override { return false; }
    std::string_view name() const override { return "libopenh264"; }
};

// The capture has connected the virtual display by the time the encoder fails to open: the
// session stops it and waits for it, so the device is closed before start_session returns and
// the next session opens it afresh.
TEST(StartSession, EncoderFailureReleasesTheVirtualDisplayBeforeTheNextSessionOpensIt) {
    testing::TempDir root;
    testing::write_file(root.path() / "dri" / "card1", "");
    testing::write_file(root.path() / "sys" / "version", "1.14.1\n");
    auto display = std::make_shared<testing::SimulatedDisplay>(real_clock(), testing::SimulatedDisplayConfig{.mode_delay = std::nullopt});
    SessionBench bench;
    SessionEnvironment environment = bench.environment();
    environment.run_capture = capture_on(display, root.path());
    environment.open_encoder = [display](const EncoderRequest&) -> Result<std::unique_ptr<SessionEncoder>> {
        // Fails only once the capture thread has the display connected.
        const bool connected = eventually([&] { return ::testing::Value(display->calls(), ::testing::Contains("connect")); }, 10s);
        if (!connected) return fail("the capture never connected");
        return fail("no encoder here");
    };

    testing::LogCapture logs;
    EXPECT_EQ(start_session(640, 480, 30, environment), nullptr);
    EXPECT_TRUE(logs.contains("Failed to initialize Video Encoder: no encoder here"));
    EXPECT_THAT(display->calls(), ::testing::ElementsAre("open 1", "connect", "start_events", "stop_events", "disconnect", "close"));

    environment.open_encoder = [](const EncoderRequest&) -> Result<std::unique_ptr<SessionEncoder>> { return std::make_unique<SilentEncoder>(); };
    auto next = start_session(640, 480, 30, environment);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(eventually([&] { return display->calls().size() >= 9; }, 10s));
    EXPECT_THAT(display->calls(), ::testing::ElementsAre("open 1", "connect", "start_events", "stop_events", "disconnect", "close", "open 1",
                                                         "connect", "start_events"));
    next.reset();
    EXPECT_EQ(display->calls().back(), "close");
}

// A capture that does not stop within the release's deadline is left running (with a warning),
// and the next session's capture waits for it before it touches the virtual display.
TEST(StartSession, CaptureLeftRunningKeepsTheNextCaptureWaitingUntilItEnds) {
    struct Order {
        std::mutex mutex;
        std::vector<std::string> events;
        std::atomic<bool> let_first_end{false};
        void add(std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        std::vector<std::string> seen() {
            std::lock_guard lock(mutex);
            return events;
        }
    };
    auto order = std::make_shared<Order>();
    SessionBench bench;
    SessionEnvironment environment = bench.environment();
    environment.capture_join_deadline = 100ms;
    environment.open_encoder = [](const EncoderRequest&) -> Result<std::unique_ptr<SessionEncoder>> { return std::make_unique<SilentEncoder>(); };
    environment.publish_encoder_status = [](std::string_view, std::string_view) {};
    // Deaf to its stop flag until the test lets it end (at most 10 s).
    environment.run_capture = [order](std::shared_ptr<FrameHandOver>, evdi_manager::StopFlag, std::uint32_t, std::uint32_t,
                                      std::uint32_t) -> Result<void> {
        order->add("first started");
        for (int i = 0; i < 10'000 && !order->let_first_end.load(); ++i) std::this_thread::sleep_for(1ms);
        order->add("first ended");
        return {};
    };
    auto first = start_session(640, 480, 30, environment);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(eventually([&] { return order->seen().size() == 1; }));

    testing::LogCapture logs;
    first.reset();
    EXPECT_TRUE(logs.contains("EVDI capture thread did not end within 100 ms; leaving it to end by itself."));
    EXPECT_FALSE(logs.contains("EVDI capture thread joined successfully."));

    environment.run_capture = [order](std::shared_ptr<FrameHandOver>, evdi_manager::StopFlag stop, std::uint32_t, std::uint32_t,
                                      std::uint32_t) -> Result<void> {
        order->add("second started");
        for (int i = 0; i < 10'000 && !stop->load(); ++i) std::this_thread::sleep_for(1ms);
        return {};
    };
    auto second = start_session(640, 480, 30, environment);
    ASSERT_NE(second, nullptr);
    EXPECT_THAT(order->seen(), ::testing::ElementsAre("first started"));
    order->let_first_end = true;
    ASSERT_TRUE(eventually([&] { return order->seen().size() == 3; }, 10s));
    EXPECT_THAT(order->seen(), ::testing::ElementsAre("first started", "first ended", "second started"));
    second.reset();
}

// A 320x240 session on a simulated display with the real capture loop and software H.264.
struct SoftwarePipeline {
    SoftwarePipeline(Clock::duration mode_delay, unsigned rate) {
        testing::write_file(root.path() / "dri" / "card1", "");
        testing::write_file(root.path() / "sys" / "version", "1.14.1\n");
        display = std::make_shared<testing::SimulatedDisplay>(
            real_clock(), testing::SimulatedDisplayConfig{.mode_delay = mode_delay, .picture_rate = rate});
        bench.settings.encoder_mode = "software";
        bench.settings.video_codec = "h264";
        environment = bench.environment();
        environment.open_encoder = ffmpeg_encoder_factory();
        environment.run_capture = capture_on(display, root.path());
    }

    testing::TempDir root;
    std::shared_ptr<testing::SimulatedDisplay> display;
    SessionBench bench;
    SessionEnvironment environment;
};

// The whole pipeline: a simulated compositor draws on the virtual display, the capture loop
// turns it into frames, the real software encoder into H.264 packets.
TEST(StartSession, SimulatedDisplayBecomesAnH264StreamStartingWithAKeyFrame) {
    SoftwarePipeline pipeline(20ms, 30);
    auto& display = pipeline.display;
    SessionEnvironment& environment = pipeline.environment;

    auto session = start_session(320, 240, 30, environment);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->codec_id(), protocol::CodecId::h264);
    testing::IoThread io;
    auto strand = io.strand();
    std::vector<Packet> packets;
    for (int i = 0; i < 100 && packets.size() < 3; ++i) {
        auto received = asio::co_spawn(strand, session->packets().receive_for(100ms), asio::use_future).get();
        if (received.outcome == PacketChannel::Outcome::packet) packets.push_back(std::move(received.packet));
        ASSERT_NE(received.outcome, PacketChannel::Outcome::closed);
    }
    ASSERT_EQ(packets.size(), 3u);
    // An IDR slice (NAL type 5) in the first packet: the tablet can start decoding at once.
    bool idr = false;
    for (std::size_t i = 0; i + 4 < packets[0].size(); ++i)
        if (packets[0][i] == 0 && packets[0][i + 1] == 0 && packets[0][i + 2] == 1 && (packets[0][i + 3] & 0x1F) == 5) idr = true;
    EXPECT_TRUE(idr);
    session.reset();
    EXPECT_THAT(display->calls(), ::testing::Contains("close"));
}

// What the process holds that a session must give back when it ends.
struct ProcessHoldings {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    std::size_t resident_bytes = 0;

    static std::size_t entries(const std::filesystem::path& directory) {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory), {}));
    }
    static ProcessHoldings now() {
        ProcessHoldings held{entries("/proc/self/fd"), entries("/proc/self/task"), 0};
        std::ifstream statm("/proc/self/statm");
        std::size_t size_pages = 0, resident_pages = 0;
        statm >> size_pages >> resident_pages;
        held.resident_bytes = resident_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return held;
    }
};

// 200 times: a session starts on a simulated display with the real capture loop and software
// encoder, a client connects over loopback, gets three pictures, and goes; the session ends.
// Descriptors and threads come back to what they were after the first cycle, and resident
// memory stays within 20 MB of it.
TEST(StreamingSoak, TwoHundredConnectStreamDisconnectCyclesHoldNothingBack) {
    SoftwarePipeline pipeline(1ms, 60);
    SessionEnvironment& environment = pipeline.environment;
    environment.publish_encoder_status = {};
    testing::LogCapture quiet;  // two hundred sessions' worth of log lines stay here
    testing::IoThread io;
    auto strand = io.strand();

    auto cycle = [&]() -> ::testing::AssertionResult {
        auto session = start_session(320, 240, 60, environment);
        if (!session) return ::testing::AssertionFailure() << "no session";
        auto connection = testing::connect_loopback(strand);
        StreamWriter writer(connection.daemon_side, 1000, {});
        int pictures = 0;
        for (int step = 0; step < 500 && pictures < 3; ++step) {
            if (asio::co_spawn(strand, writer.packet_step(session->packets()), asio::use_future).get() != StreamStep::carry_on)
                return ::testing::AssertionFailure() << "the stream ended";
            auto frame = connection.client.read_frame(5s);
            if (!frame) return ::testing::AssertionFailure() << frame.error().message;
            if (frame->header.kind == protocol::FrameKind::video) ++pictures;
        }
        if (pictures < 3) return ::testing::AssertionFailure() << "only " << pictures << " pictures";
        connection.client.close();
        asio::post(strand, asio::use_future([&] { connection.daemon_side.close(); })).get();
        session.reset();
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(cycle());
    const ProcessHoldings first = ProcessHoldings::now();
    for (int i = 1; i < 200; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
    const ProcessHoldings last = ProcessHoldings::now();
    RecordProperty("resident_kib_after_first_cycle", static_cast<int>(first.resident_bytes / 1024));
    RecordProperty("resident_kib_after_last_cycle", static_cast<int>(last.resident_bytes / 1024));
    EXPECT_EQ(last.descriptors, first.descriptors);
    EXPECT_EQ(last.threads, first.threads);
    EXPECT_LE(last.resident_bytes, first.resident_bytes + 20 * 1024 * 1024)
        << "after the first session " << first.resident_bytes / 1024 << " KiB, after 200 " << last.resident_bytes / 1024 << " KiB";
}

}  // namespace
}  // namespace lumenfold::transport::wifi
