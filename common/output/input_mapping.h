#pragma once
// Binds the virtual touchscreen and pen tablet to the virtual output with each desktop's own
// mechanism. Safe to repeat; blocks while it retries, so callers run it on their own threads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/output/bus_tool_text.h"
#include "common/output/output_env.h"

namespace lumenfold::output {

inline constexpr const char* kTouchscreenName = "LumenFold Touchscreen";
inline constexpr const char* kStylusName = "LumenFold Stylus Tablet";
inline constexpr int kInputMappingAttempts = 100;

enum class InputMappingResult { mapped, not_mapped, no_mechanism };

// One try with the desktop's own mechanism, silent about its outcome (niri: its config file
// maps the devices; generic Wayland and unknown desktops have no mechanism).
InputMappingResult try_virtual_input_mapping(const OutputEnv& env);

// Tries now and again after each pause (the desktop may see new devices late), then, while
// nothing is mapped yet, after each late pause; says once how it went: the first success, or on
// wlroots desktops the failure of every try.
void apply_virtual_input_mapping(const OutputEnv& env, std::span<const int> pauses_ms = {},
                                 std::span<const int> late_pauses_ms = {});

// X11: xinput, retried while the X server does not know the output yet.
std::string x11_mapping_target(std::string_view xrandr_query, const std::string& cached_name);
bool map_x11_input_device_to_output(const OutputEnv& env, const std::string& device, const std::string& output);

// KDE: where the virtual output lies on the desktop, handed to env.touch_mapping_sink.
struct KscreenTouchMeasurement {
    std::int64_t desktop_max_x = 0;
    std::int64_t desktop_max_y = 0;
    std::int32_t virt_x = 0;
    std::int32_t virt_y = 0;
    bool virt_found = false;
    // The mapping when the measurement is complete.
    std::optional<TouchMapping> mapping() const;
};
KscreenTouchMeasurement measure_kscreen_touch_mapping(std::string_view listing);
// Runs kscreen-doctor and logs what it found; the mapping when the measurement is complete.
std::optional<TouchMapping> measure_touch_mapping_with_kscreen();
// Hands a measured mapping to env.touch_mapping_sink.
void store_touch_mapping(const OutputEnv& env, const TouchMapping& mapping);

// KDE: KWin's input-device objects on the session bus.
std::vector<std::string> list_kwin_input_devices();
bool map_kwin_input_device_to_output(const OutputEnv& env, const std::string& device, const std::string& output);
// Measures the desktop, then binds the touchscreen and the pen tablet to the output. True when
// the touchscreen is bound; KWin then spreads its range over the output itself, so the daemon
// keeps no desktop mapping (it would move every touch a second time). Only when the touchscreen
// cannot be bound is the measurement stored.
bool map_kwin_virtual_inputs(const OutputEnv& env, const std::string& output);

// GNOME: per-device GSettings naming the monitor by vendor, product and serial.
bool map_gnome_input_device(const std::string& schema, const std::string& path, const std::vector<std::string>& output_spec);
bool map_gnome_virtual_inputs(const OutputEnv& env, const std::string& output);

// wlroots compositors: their IPC device lists.
bool map_sway_inputs(const OutputEnv& env, const std::string& output);
bool map_hyprland_inputs(const OutputEnv& env, const std::string& output);

}  // namespace lumenfold::output
