#pragma once
// The size rules that both the connection-time derivation and the live settings check apply, so
// that the two always arrive at the same session size for the same settings.
#include <cstdint>
#include <string_view>

#include "common/geometry/display_geometry.h"

namespace lumenfold::transport::wifi {

// Scales differing by no more than this are the same scale (the float epsilon).
inline constexpr float kScaleTolerance = 1.1920929e-7f;

bool scales_differ(float a, float b);

// "software" or "sw": the user asked for software encoding.
bool is_software_encoder_mode(std::string_view encoder_mode);

// GNOME brings a virtual monitor up reliably only at quarter steps from 1 to 4.
float normalize_gnome_scale(float scale);

// X11 has no usable fractional scaling: the output is made physically smaller instead. Unchanged
// for a scale of 1 or below.
geometry::DisplaySize x11_physical_size(geometry::DisplaySize size, float scale);

struct SizeAndRate {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;

    bool operator==(const SizeAndRate&) const = default;
};

// What a software encoder keeps up with in real time: at most 3840x2160 pixels, at most
// geometry::kMaxAdvertisedSide on the longer side, sides multiples of 8 (at least 8), 1 to 240 frames per second.
SizeAndRate cap_for_software_encoding(SizeAndRate requested);

// The session a requested size and rate give, step by step as a connection derives it: X11
// physical scaling, the software cap, the largest side the virtual monitor advertises
// (geometry::kMaxAdvertisedSide), the size quantum of the scale, then the highest rate the
// monitor's timing carries at that size (evdi_manager::advertised_refresh_hz).
SizeAndRate session_frame_size(SizeAndRate requested, float scale, bool x11_physical_scaling, bool software_encoding);

}  // namespace lumenfold::transport::wifi
