#pragma once
// Whether this machine can encode on the GPU. A backend counts only when its device is present
// and a small test encoder turns a frame into a packet, so a driver that opens but cannot encode
// is never chosen. A machine without the devices is told apart before FFmpeg is asked, which
// keeps FFmpeg's own complaints about absent devices out of the log.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/encoder/encoder.h"

namespace lumenfold::encoder {

inline constexpr const char* kDevDirectory = "/dev";

// The DRM render nodes "renderD<N>" in `dri_directory`, full paths in ascending N.
std::vector<std::string> render_nodes(const std::filesystem::path& dri_directory);

// What the probe looks for before it opens anything; a change makes it probe again.
struct HardwareDevices {
    std::vector<std::string> render_nodes;  // VA-API candidates, in order
    bool nvidia_control_node = false;       // "nvidiactl": the NVIDIA driver, which NVENC needs
    bool operator==(const HardwareDevices&) const = default;
};
HardwareDevices find_hardware_devices(const std::filesystem::path& dev_directory = kDevDirectory);

// True when `encoder` turns one small black frame into at least one packet (flushing it).
bool encodes_a_frame(Encoder& encoder);

// Opens a test encoder on each backend whose device is present (both are tried) and encodes a
// frame with it. `openers` must open the backends directly, not through the probe.
HardwareCapabilities probe_hardware(const HardwareDevices& devices, const EncoderOpeners& openers);

// The probe's answer, kept until the devices change: a daemon probes once at its first question
// and again only when a GPU node appears or goes. Each probe logs one info line.
class HardwareProbe {
public:
    HardwareProbe(std::function<HardwareDevices()> find_devices, EncoderOpeners openers);
    HardwareCapabilities capabilities();

private:
    std::function<HardwareDevices()> find_devices_;
    EncoderOpeners openers_;
    std::mutex mutex_;  // one probe at a time; askers wait for its answer
    std::optional<std::pair<HardwareDevices, HardwareCapabilities>> last_;
};

// The openers that go straight to FFmpeg (the probe's own).
const EncoderOpeners& direct_encoder_openers();

}  // namespace lumenfold::encoder
