/*
 * Exercises how an encoder is chosen. Encoder::new_with_mode walks an EncoderOpeners table of
 * per-backend open functions. The tests replace entries with lambdas that fail, count their calls
 * or return a real software encoder, then check the encoder picked, its flags, and the exact error
 * and log lines. probe_hardware uses the same table: it opens only the backends whose device was
 * found, and it counts a backend only when a test frame encodes. HardwareProbe re-probes only when
 * the device lookup returns something new.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/encoder/encoder.h"
#include "daemon/encoder/encoder_open.h"
#include "daemon/encoder/hardware_probe.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

// The selection runs on the real software encoders; the hardware backends are stand-ins that fail
// as they do on a machine without a GPU, so the tests answer alike on every machine.
namespace lumenfold::encoder {
namespace {

using lumenfold::testing::LogCapture;

// Small frames at quality 1 keep each open and encode in the fastest preset band with the
// low-latency tune.
constexpr uint32_t kW = 320, kH = 240, kFps = 30, kBitrate = 2000000;
constexpr uint8_t kQuality = 1;

// Error messages are compared whole, so any change in wording fails these tests.
const std::string kHevcRefusal =
    "Hardware acceleration not available. HEVC (H.265) software encoding is not supported due to licensing "
    "restrictions. Please use H.264.";
const std::string kHardwareRefusal = "Hardware encoding requested but not available. No VA-API or NVENC device found.";

// The real openers with both GPU backends failing as they do where no GPU is.
EncoderOpeners without_gpu() {
    // Starting from the real openers keeps the software entries opening real FFmpeg encoders. Only
    // the two GPU entries are replaced, and each always fails.
    EncoderOpeners openers = real_encoder_openers();
    openers.vaapi = [](uint32_t, uint32_t, uint32_t, uint32_t, std::string_view) -> Result<Encoder> {
        return fail("Failed to create VA-API hardware device context");
    };
    openers.nvenc = [](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, std::string_view) -> Result<Encoder> {
        return fail("No NVENC encoder found");
    };
    return openers;
}

// Without a GPU, auto mode opens software H.264 only for an H.264 request or the exact text
// "auto". Any other text, including "AUTO", "h265" and the empty string, ends in the HEVC refusal.
TEST(EncoderSelection, AutoModeWithoutGpuFollowsTheCodecText) {
    const std::string software_h264(software_h264_encoder_name());
    ASSERT_FALSE(software_h264.empty()) << "FFmpeg offers no software H.264 encoder";
    const std::string fallback_warning =
        "Hardware acceleration not available. Using " + software_h264 + " (H.264) software encoder.";
    struct Case {
        std::string codec;
        bool opens;  // else the HEVC refusal
    };
    // "H264" opens while "AUTO" is refused, which shows that only the H.264 match ignores case.
    const Case cases[] = {{"H264", true}, {"h264", true}, {"auto", true}, {"hevc", false}, {"AUTO", false},
                          {"h265", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("codec \"" + c.codec + "\"");
        LogCapture logs;
        auto encoder = Encoder::new_with_mode(EncoderMode::auto_select, c.codec, kW, kH, kFps, kBitrate, kQuality, without_gpu());
        if (c.opens) {
            ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
            EXPECT_EQ(encoder->type(), EncoderType::software);
            EXPECT_TRUE(encoder->is_h264());
            EXPECT_EQ(encoder->name(), software_h264);
            EXPECT_EQ(encoder->codec_text(), "h264");
            // The warning names whichever FFmpeg encoder software_h264_encoder_name() reports, so
            // it is built at run time rather than written out.
            EXPECT_TRUE(logs.contains(fallback_warning));
        } else {
            ASSERT_FALSE(encoder.has_value());
            EXPECT_EQ(encoder.error().message, kHevcRefusal);
            // A refusal writes no software-encoder line, so the returned error is the only report.
            EXPECT_EQ(logs.count_containing("software encoder"), 0);
        }
        // Hardware failures are not reported in auto mode.
        EXPECT_EQ(logs.count_containing("VA-API"), 0);
        EXPECT_EQ(logs.count_containing("NVENC"), 0);
    }
}

// Stand-ins for the software openers that record each call and refuse.
struct SoftwareSpy {
    // Records, in order, which software openers were reached.
    std::vector<std::string> calls;
    // Copies the given table and swaps in only the two software entries. The lambdas capture this,
    // so the spy must outlive every use of the returned openers.
    EncoderOpeners openers(const EncoderOpeners& real) {
        EncoderOpeners spied = real;
        spied.software_h264 = [this](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t) -> Result<Encoder> {
            calls.push_back("h264");
            return fail("software H.264 not wanted here");
        };
        spied.software_hevc = [this](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t) -> Result<Encoder> {
            calls.push_back("hevc");
            return fail("software HEVC not wanted here");
        };
        return spied;
    }
};

// Hardware mode gives the generic hardware refusal for every codec text, including "hevc", rather
// than the HEVC licensing refusal.
TEST(EncoderSelection, HardwareModeFailsWithoutOpeningASoftwareEncoder) {
    for (const char* codec : {"h264", "hevc", "auto"}) {
        SCOPED_TRACE(codec);
        SoftwareSpy spy;
        LogCapture logs;
        auto encoder = Encoder::new_with_mode(EncoderMode::hardware, codec, kW, kH, kFps, kBitrate, kQuality, spy.openers(without_gpu()));
        ASSERT_FALSE(encoder.has_value());
        EXPECT_EQ(encoder.error().message, kHardwareRefusal);
        // An empty call list shows that no software opener was tried at all, not merely that one
        // failed.
        EXPECT_TRUE(spy.calls.empty());
        EXPECT_EQ(logs.count_containing("software"), 0);
    }
}

// Software mode opens HEVC through libx265 even though auto mode refuses HEVC in software. Its
// codec text is the lowercase "hevc".
TEST(EncoderSelection, SoftwareModeOpensHevcThroughX265AndH264OnRequest) {
    auto hevc = Encoder::new_with_mode(EncoderMode::software, "hevc", kW, kH, kFps, kBitrate, kQuality);
    ASSERT_TRUE(hevc.has_value()) << hevc.error().message;
    EXPECT_FALSE(hevc->is_h264());
    EXPECT_EQ(hevc->name(), "libx265");
    EXPECT_EQ(hevc->codec_text(), "hevc");

    auto h264 = Encoder::new_with_mode(EncoderMode::software, "H264", kW, kH, kFps, kBitrate, kQuality);
    ASSERT_TRUE(h264.has_value()) << h264.error().message;
    EXPECT_TRUE(h264->is_h264());
    EXPECT_EQ(h264->type(), EncoderType::software);
}

// The HEVC opener is tried exactly once. Its failure then leads to the real H.264 opener and a
// single fallback log line.
TEST(EncoderSelection, SoftwareModeFallsBackToH264WhenHevcCannotOpen) {
    LogCapture logs;
    EncoderOpeners openers = real_encoder_openers();
    int hevc_attempts = 0;
    openers.software_hevc = [&](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t) -> Result<Encoder> {
        ++hevc_attempts;
        return fail("libx265 software encoder not found");
    };
    auto encoder = Encoder::new_with_mode(EncoderMode::software, "hevc", kW, kH, kFps, kBitrate, kQuality, openers);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
    EXPECT_EQ(hevc_attempts, 1);
    EXPECT_TRUE(encoder->is_h264());
    EXPECT_TRUE(logs.contains("HEVC software encoder not available. Falling back to H.264 software encoder."));
}

// A hardware backend that opens wins, and the codec flag is that of the encoder it opened.
TEST(EncoderSelection, FirstHardwareBackendThatOpensIsUsedAndLogged) {
    std::vector<std::string> order;
    // This table is default-constructed, so only the three entries set below are filled in. The
    // order vector shows that VA-API is tried before NVENC and that selection stops at the first
    // backend that opens.
    EncoderOpeners openers;
    openers.vaapi = [&](uint32_t, uint32_t, uint32_t, uint32_t, std::string_view) -> Result<Encoder> {
        order.push_back("vaapi");
        return fail("Failed to create VA-API hardware device context");
    };
    openers.nvenc = [&](uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate, uint8_t quality,
                        std::string_view) -> Result<Encoder> {
        order.push_back("nvenc");
        // The encoder returned is software H.264, yet the success line names NVENC. The log
        // follows the table slot that succeeded, not the encoder's own name.
        return Encoder::init_software_h264(w, h, fps, bitrate, quality);  // any opened encoder will do
    };
    openers.software_h264 = [&](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t) -> Result<Encoder> {
        order.push_back("software");
        return fail("not expected");
    };
    LogCapture logs;
    auto encoder = Encoder::new_with_mode(EncoderMode::auto_select, "h264", kW, kH, kFps, kBitrate, kQuality, openers);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
    EXPECT_EQ(order, (std::vector<std::string>{"vaapi", "nvenc"}));
    EXPECT_TRUE(logs.contains("Successfully initialized NVENC hardware encoder!"));
}

// requests_h264 matches "h264" regardless of case, with nothing trimmed. find_backend_encoder
// tries the requested codec's name first, falls back to the other name, and sets is_h264 from the
// encoder it actually found.
TEST(EncoderSelection, BackendEncoderChoiceFollowsTheRequestAndFlagsTheOneFound) {
    // Real FFmpeg names stand in for a backend's pair: the requested codec is tried first.
    EXPECT_TRUE(requests_h264("h264"));
    EXPECT_TRUE(requests_h264("H264"));
    // A trailing space is enough to fail the match, so the text is compared as given.
    EXPECT_FALSE(requests_h264("h264 "));
    EXPECT_FALSE(requests_h264("auto"));

    auto hevc_first = find_backend_encoder("libx264", "libx265", "hevc");
    ASSERT_NE(hevc_first.codec, nullptr);
    EXPECT_STREQ(hevc_first.codec->name, "libx265");
    EXPECT_FALSE(hevc_first.is_h264);

    auto h264_first = find_backend_encoder("libx264", "libx265", "H264");
    ASSERT_NE(h264_first.codec, nullptr);
    EXPECT_STREQ(h264_first.codec->name, "libx264");
    EXPECT_TRUE(h264_first.is_h264);

    // HEVC asked for, only H.264 on offer: H.264 is used and flagged.
    auto only_h264 = find_backend_encoder("libx264", "no_such_hevc_encoder", "hevc");
    ASSERT_NE(only_h264.codec, nullptr);
    EXPECT_TRUE(only_h264.is_h264);

    // When neither name exists the codec is null, whatever the request.
    EXPECT_EQ(find_backend_encoder("no_such_a", "no_such_b", "auto").codec, nullptr);
}

// try_init_vaapi takes the directory to search for render nodes. An empty file named renderD128
// reaches FFmpeg and fails there, while an empty directory fails earlier with a message that names
// the directory.
TEST(EncoderSelection, VaapiFailsOnANodeThatIsNoGpuAndWithoutANode) {
    // A render node that is no GPU (a plain file) fails in FFmpeg; no node at all fails before it.
    testing::TempDir dri;
    testing::write_file(dri.path() / "renderD128", "");
    auto vaapi = Encoder::try_init_vaapi(kW, kH, kFps, kBitrate, "auto", dri.path());
    ASSERT_FALSE(vaapi.has_value());
    EXPECT_EQ(vaapi.error().message, "Failed to create VA-API hardware device context");
    testing::TempDir empty;
    auto no_node = Encoder::try_init_vaapi(kW, kH, kFps, kBitrate, "auto", empty.path());
    ASSERT_FALSE(no_node.has_value());
    EXPECT_EQ(no_node.error().message, "No render node for VA-API in " + empty.path().string());
}

// render_nodes keeps only names made of renderD followed by digits, sorted by number, so
// renderD1000 comes after renderD129. card0, controlD64, renderD and renderD12x are skipped.
// find_hardware_devices looks for dri and nvidiactl under the root it is given. A missing
// directory gives an empty list rather than an error.
TEST(HardwareProbe, RenderNodesAreTakenInNumberOrder) {
    testing::TempDir dev;
    for (const char* name : {"renderD129", "card0", "renderD1000", "renderD128", "renderD", "renderD12x", "controlD64"})
        testing::write_file(dev.path() / "dri" / name, "");
    const std::string dri = (dev.path() / "dri").string();
    EXPECT_EQ(render_nodes(dev.path() / "dri"),
              (std::vector<std::string>{dri + "/renderD128", dri + "/renderD129", dri + "/renderD1000"}));
    EXPECT_FALSE(find_hardware_devices(dev.path()).nvidia_control_node);
    testing::write_file(dev.path() / "nvidiactl", "");
    EXPECT_TRUE(find_hardware_devices(dev.path()).nvidia_control_node);
    EXPECT_TRUE(render_nodes(dev.path() / "missing").empty());
}

// Openers that hand out a real software encoder in place of a GPU one, optionally one that has
// been closed for input already (it opens, but every frame fails), and count their calls.
struct ProbeOpeners {
    // Counts how often each GPU slot is opened.
    int vaapi_calls = 0;
    int nvenc_calls = 0;
    // Chooses whether the encoder handed out for each slot can still take frames.
    bool vaapi_encodes = true;
    bool nvenc_encodes = true;

    // Flushing ends the stream, so the encoder opens but every later frame fails, as the flush
    // test below confirms. The flush result is deliberately discarded.
    static Result<Encoder> software(bool encodes) {
        auto opened = Encoder::init_software_h264(kW, kH, kFps, kBitrate, kQuality);
        if (opened && !encodes) (void)opened->flush();
        return opened;
    }
    // The lambdas capture this, so the spy must outlive the probe that holds the table.
    EncoderOpeners openers() {
        EncoderOpeners o;
        o.vaapi = [this](uint32_t, uint32_t, uint32_t, uint32_t, std::string_view) {
            ++vaapi_calls;
            return software(vaapi_encodes);
        };
        o.nvenc = [this](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, std::string_view) {
            ++nvenc_calls;
            return software(nvenc_encodes);
        };
        return o;
    }
};

TEST(HardwareProbe, ABackendCountsOnlyWhenItsDeviceIsThereAndATestFrameComesOut) {
    struct Case {
        const char* name;
        HardwareDevices devices;
        bool vaapi_encodes, nvenc_encodes;
        HardwareCapabilities expected;
        int vaapi_calls, nvenc_calls;
    };
    // A table with one render node and the NVIDIA control node present.
    const HardwareDevices both{{"/dev/dri/renderD128"}, true};
    // Opening is not enough: a backend counts only when a test frame comes out. In the last row
    // NVENC is opened once but cannot encode, and VA-API is never tried because there is no render
    // node.
    const Case cases[] = {
        {"no devices: nothing is opened", {}, true, true, {.nvenc = false, .vaapi = false}, 0, 0},
        {"both encode", both, true, true, {.nvenc = true, .vaapi = true}, 1, 1},
        {"VA-API opens but cannot encode", both, false, true, {.nvenc = true, .vaapi = false}, 1, 1},
        {"only the NVIDIA driver", {{}, true}, true, false, {.nvenc = false, .vaapi = false}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeOpeners spy{.vaapi_encodes = c.vaapi_encodes, .nvenc_encodes = c.nvenc_encodes};
        const HardwareCapabilities found = probe_hardware(c.devices, spy.openers());
        EXPECT_EQ(found.vaapi, c.expected.vaapi);
        EXPECT_EQ(found.nvenc, c.expected.nvenc);
        EXPECT_EQ(spy.vaapi_calls, c.vaapi_calls);
        EXPECT_EQ(spy.nvenc_calls, c.nvenc_calls);
    }
}

// Every capabilities() call runs the lookup, but opening and logging happen only when the devices
// differ from the previous lookup. The first case, with no devices, opens nothing and logs once.
TEST(HardwareProbe, ProbesOnceUntilTheDevicesChangeWithOneInfoLineEach) {
    LogCapture logs;
    ProbeOpeners spy;
    HardwareDevices devices;  // none at first
    int looked = 0;
    HardwareProbe probe(
        [&] {
            ++looked;
            // The lambda captures devices by reference, so the reassignment below is seen on the
            // next lookup.
            return devices;
        },
        spy.openers());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(probe.capabilities().vaapi);
    EXPECT_EQ(looked, 3);  // the devices are looked at every time ...
    EXPECT_EQ(spy.vaapi_calls, 0);
    EXPECT_EQ(logs.count_containing("No GPU video encoder device (no render node, no NVIDIA driver): encoding in software."), 1);

    // Assigning a render node makes the next lookup differ. That triggers one VA-API probe, while
    // NVENC is reported as having no device and is not opened.
    devices.render_nodes = {"/dev/dri/renderD128"};  // ... and a new node is probed once
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(probe.capabilities().vaapi);
    EXPECT_EQ(spy.vaapi_calls, 1);
    EXPECT_EQ(spy.nvenc_calls, 0);
    EXPECT_EQ(logs.count_containing("GPU video encoder probe: VA-API encodes, NVENC no device."), 1);
    // Two lines in total contain "GPU video encoder", one for each device set, because repeated
    // identical lookups log nothing.
    EXPECT_EQ(logs.count_containing("GPU video encoder"), 2);
}

TEST(EncoderSelection, FlushGivesOutTheRestAndEndOfStreamIsNoError) {
    auto opened = Encoder::init_software_h264(kW, kH, kFps, kBitrate, kQuality);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    // A frame goes in before the flush, so the first flush ends a stream that has already taken
    // input.
    EXPECT_TRUE(encodes_a_frame(*opened));
    auto first = opened->flush();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // After the stream has ended, a second flush returns empty data rather than an error. Encoding
    // a frame after that does fail.
    auto again = opened->flush();  // the stream has ended already: nothing more, and no error
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_TRUE(again->empty());
    const std::vector<uint8_t> frame(std::size_t{kW} * kH * 4, 0);
    EXPECT_FALSE(opened->encode_frame(frame, false).has_value());  // no frames after the end
}

// A zero frame rate or a zero width fails at open time, and the message prints the size and rate
// as they were given.
TEST(EncoderSelection, InvalidParametersAreErrors) {
    auto zero_fps = Encoder::init_software_h264(kW, kH, 0, kBitrate, kQuality);
    ASSERT_FALSE(zero_fps.has_value());
    EXPECT_EQ(zero_fps.error().message, "Invalid encoder parameters: 320x240 at 0 fps");
    EXPECT_FALSE(Encoder::init_software_hevc(0, kH, kFps, kBitrate, kQuality).has_value());
}

// No encoder is opened for a frame larger than capture ever delivers (8192 x 8192), whatever
// size reaches it.
TEST(EncoderSelection, FramesBeyondTheLargestAreRefusedBeforeAnythingIsAllocated) {
    // The sizes are one past 8192 in each dimension, a 65536 by 65536 frame whose pixel count is
    // 2^32, and a maximal width. Each is printed unchanged in the message.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{8193, kH}, {kW, 8193}, {65536, 65536}, {4294967295u, 1}};
    for (const auto& [width, height] : sizes) {
        const std::string expected = "Invalid encoder parameters: " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                                     std::to_string(kFps) + " fps";
        auto opened = Encoder::init_software_h264(width, height, kFps, kBitrate, kQuality);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().message, expected);
        // Software mode with HEVC falls back to H.264, which refuses the size the same way.
        auto selected = Encoder::new_with_mode(EncoderMode::software, "hevc", width, height, kFps, kBitrate, kQuality);
        ASSERT_FALSE(selected.has_value());
        // The error returned is the H.264 one, with no trace of the HEVC failure that came before
        // it.
        EXPECT_EQ(selected.error().message, expected);
    }
}

}  // namespace
}  // namespace lumenfold::encoder
