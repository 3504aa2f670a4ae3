#pragma once
// What the output layer asks of its surroundings: the settings, the desktop session, the
// geometry of the real displays, a clock for every pause, and a way to start background work.
// `shipped_output_env()` binds the real answers; tests bind fixed ones and decide when the
// background bodies run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/output/output_types.h"
#include "common/time/clock.h"

namespace lumenfold::output {

// The four settings a setup run reads.
struct OutputSettings {
    float display_scale = 1.0f;
    std::string display_mode = "extend";
    std::string display_placement = "left";  // already normalised
    std::uint32_t fps = 60;
};

// Where the virtual output lies on a KDE desktop, measured so that touches can be translated
// from output coordinates to desktop coordinates.
struct TouchMapping {
    std::int32_t offset_x = 0;
    std::int32_t offset_y = 0;
    std::uint32_t desktop_width = 0;
    std::uint32_t desktop_height = 0;
};

struct OutputEnv {
    Clock* clock = nullptr;
    std::function<UserContext()> user_context;
    std::function<DisplayBackend()> display_backend;
    std::function<OutputSettings()> settings;
    // The name the desktop knows the virtual output by (process-wide cached in the shipped binding).
    std::function<std::string()> virtual_output_name;
    std::function<DisplayGeometry(const std::string& placement)> anchor_geometry;
    std::function<DisplayGeometry()> primary_geometry;
    std::function<std::optional<DisplayGeometry>(const std::string& output)> kscreen_output_geometry;
    std::function<std::vector<DisplayGeometry>()> real_display_geometries;
    // Runs `body` on its own detached thread named `name` (empty: unnamed).
    std::function<void(const std::string& name, std::function<void()> body)> start_thread;
    // Receives every complete KDE touch measurement; the daemon stores it for its touch injection.
    std::function<void(const TouchMapping&)> touch_mapping_sink;
    std::filesystem::path drm_class_dir = "/sys/class/drm";

    void sleep_ms(int milliseconds) const;
};

// The shipped binding: settings file, resolved session context, geometry queries, real clock,
// detached threads. `touch_mapping_sink` may be empty (the shell measures nothing).
OutputEnv shipped_output_env(std::function<void(const TouchMapping&)> touch_mapping_sink = {});

// Starts a detached thread; a failure to start is ignored (background work is best effort).
void start_detached_thread(const std::string& name, std::function<void()> body);

}  // namespace lumenfold::output
