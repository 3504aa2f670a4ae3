/*
 * Decides which GPU encoder backends work on this machine. Device discovery scans the dev
 * directory for DRM render nodes and the NVIDIA control node. probe_hardware opens a small test
 * encoder on each backend whose device exists and checks that one black frame yields a packet.
 * HardwareProbe caches that answer against the device set it was found for and logs one info line
 * per probe. An ExpectedFfmpegFailures scope lowers FFmpeg's own error lines during a probe to
 * debug, and Encoder's static capability queries go through one process-wide HardwareProbe built
 * on the direct FFmpeg openers.
 */
#include "daemon/encoder/hardware_probe.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/log/log.h"
#include "daemon/encoder/ffmpeg_log.h"

namespace lumenfold::encoder {
namespace {

// The probe's test stream: 640x480 at 30 fps and 100000 bit/s, so encodes_a_frame builds a
// 640*480*4 = 1,228,800-byte zero frame.
constexpr uint32_t kProbeWidth = 640, kProbeHeight = 480, kProbeFps = 30, kProbeBitrate = 100000;
constexpr uint8_t kProbeQuality = 1;
constexpr std::string_view kProbeCodec = "auto";  // HEVC first, H.264 when the GPU offers only that
constexpr std::string_view kRenderNodePrefix = "renderD";

// The whole rest after "renderD" must be decimal digits: "renderD128" gives 128, while "renderD",
// "renderD12a" or a number too large for unsigned long give nullopt.
std::optional<unsigned long> render_node_number(std::string_view name) {
    if (!name.starts_with(kRenderNodePrefix) || name.size() == kRenderNodePrefix.size()) return std::nullopt;
    const std::string_view digits = name.substr(kRenderNodePrefix.size());
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

// A missing device is reported as such whatever `works` says.
const char* verdict(bool device, bool works) { return !device ? "no device" : works ? "encodes" : "does not encode"; }

}  // namespace

// A directory error, such as a missing dri directory, ends the scan quietly with what was
// collected so far. Sorting by number keeps renderD128 before renderD1000, where name order would
// not.
std::vector<std::string> render_nodes(const std::filesystem::path& dri_directory) {
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri_directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (const auto number = render_node_number(name)) found.emplace_back(*number, it->path().string());
    }
    std::ranges::sort(found);
    std::vector<std::string> nodes;
    for (auto& [number, path] : found) nodes.push_back(std::move(path));
    return nodes;
}

// exists with an error_code returns false on error, so an unreadable /dev/nvidiactl counts as no
// NVIDIA driver.
HardwareDevices find_hardware_devices(const std::filesystem::path& dev_directory) {
    std::error_code error;
    return {render_nodes(dev_directory / "dri"), std::filesystem::exists(dev_directory / "nvidiactl", error)};
}

// A failed encode, or an empty encode followed by a failed or empty flush, counts as not working.
bool encodes_a_frame(Encoder& encoder) {
    const std::vector<uint8_t> black(std::size_t{encoder.width()} * encoder.height() * 4, 0);
    auto encoded = encoder.encode_frame(black, true);
    if (!encoded) return false;
    if (!encoded->empty()) return true;
    // Encoders that keep a few frames in flight give the packet out at the end of the stream.
    auto rest = encoder.flush();
    return rest && !rest->empty();
}

HardwareCapabilities probe_hardware(const HardwareDevices& devices, const EncoderOpeners& openers) {
    // A render node without a VA-API driver, or an NVIDIA node without CUDA, makes FFmpeg log
    // errors; the probe's own line below says what was found.
    const ExpectedFfmpegFailures expected;
    // Taking the Result by value destroys the test encoder when the lambda returns, before the
    // next backend is opened.
    const auto works = [](Result<Encoder> opened) { return opened && encodes_a_frame(*opened); };
    HardwareCapabilities found;
    // Each backend is opened only when its device was found, so on a machine without either FFmpeg
    // is never asked and both fields keep their defaults.
    if (!devices.render_nodes.empty())
        found.vaapi = works(openers.vaapi(kProbeWidth, kProbeHeight, kProbeFps, kProbeBitrate, kProbeCodec));
    if (devices.nvidia_control_node)
        found.nvenc = works(openers.nvenc(kProbeWidth, kProbeHeight, kProbeFps, kProbeBitrate, kProbeQuality, kProbeCodec));
    return found;
}

HardwareProbe::HardwareProbe(std::function<HardwareDevices()> find_devices, EncoderOpeners openers)
    : find_devices_(std::move(find_devices)), openers_(std::move(openers)) {}

// Discovery runs outside the lock on every call. The lock then serialises probes: callers with
// unchanged devices get the cached answer, and a changed device set is probed once while other
// callers wait.
HardwareCapabilities HardwareProbe::capabilities() {
    HardwareDevices devices = find_devices_();
    std::lock_guard lock(mutex_);
    // HardwareDevices' defaulted == compares the whole node list and the flag, so a node
    // appearing, vanishing or being renumbered, or nvidiactl coming or going, triggers a new
    // probe.
    if (last_ && last_->first == devices) return last_->second;
    const HardwareCapabilities found = probe_hardware(devices, openers_);
    if (devices.render_nodes.empty() && !devices.nvidia_control_node)
        log::daemon().info("No GPU video encoder device (no render node, no NVIDIA driver): encoding in software.");
    else
        log::daemon().info("GPU video encoder probe: VA-API {}, NVENC {}.", verdict(!devices.render_nodes.empty(), found.vaapi),
                           verdict(devices.nvidia_control_node, found.nvenc));
    // Only the latest device set is kept, so returning to an earlier set probes again.
    last_.emplace(std::move(devices), found);
    return found;
}

// Built once on first use. The vaapi opener passes no dri_directory, so try_init_vaapi's default
// applies.
const EncoderOpeners& direct_encoder_openers() {
    static const EncoderOpeners openers{
        .vaapi = [](uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate,
                    std::string_view codec) { return Encoder::try_init_vaapi(w, h, fps, bitrate, codec); },
        .nvenc = [](uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate, uint8_t quality,
                    std::string_view codec) { return Encoder::try_init_nvenc(w, h, fps, bitrate, quality, codec); },
        .software_h264 = [](uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate,
                            uint8_t quality) { return Encoder::init_software_h264(w, h, fps, bitrate, quality); },
        .software_hevc = [](uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate,
                            uint8_t quality) { return Encoder::init_software_hevc(w, h, fps, bitrate, quality); },
    };
    return openers;
}

// Probes afresh on every call, without the cache and without the info line that
// HardwareProbe::capabilities writes.
HardwareCapabilities Encoder::detect_hardware_capabilities() {
    return probe_hardware(find_hardware_devices(), direct_encoder_openers());
}

HardwareCapabilities Encoder::hardware_capabilities() {
    // A function-local static: the first call constructs the shared probe, and later calls reuse
    // its cached answer.
    static HardwareProbe probe([] { return find_hardware_devices(); }, direct_encoder_openers());
    return probe.capabilities();
}

bool Encoder::is_hardware_available() {
    const HardwareCapabilities found = hardware_capabilities();
    return found.vaapi || found.nvenc;
}

}  // namespace lumenfold::encoder
