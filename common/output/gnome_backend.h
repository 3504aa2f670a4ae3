#pragma once
// GNOME/Mutter: a complete logical layout built from gdctl's view of the desktop, checked with
// gdctl's verify mode before it is applied.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/output/output_types.h"
#include "common/output/setup_request.h"
#include "common/output/user_tool.h"

namespace lumenfold::output {

struct OutputEnv;

// The scale snapped to GNOME's reliable quarter steps within 1..4; 1.0 outside that range.
float snap_gnome_scale(float scale);

// The gdctl "set" arguments that keep every real logical monitor in place and add the virtual
// output `virtual_name` beside the anchor display; nothing in mirror mode or without an anchor.
std::optional<Args> gnome_gdctl_configure_args_for_virtual_mode(const GnomeDisplayState& state, const std::string& virtual_name,
                                                                const std::string& display_mode, const std::string& placement,
                                                                float snapped_scale, const std::optional<std::string>& mode,
                                                                std::uint32_t width, std::uint32_t height);

// The gdctl "set" arguments for the real logical monitors only, at their listed positions;
// nothing when the desktop has no other monitor.
std::optional<Args> gnome_gdctl_args_without(const GnomeDisplayState& state, const std::string& virtual_name);

std::optional<GnomeDisplayState> query_gnome_gdctl_state();
bool run_gnome_gdctl_args(const Args& args);
// A "--verify" run first; the real run only when Mutter accepts the layout.
bool apply_gnome_gdctl_configuration(const Args& args);

void configure_gnome_output(const OutputEnv& env, const SetupRequest& request);

// Yes/no, or nothing when gdctl could not tell.
std::optional<bool> gnome_output_connected_now(const std::string& name);
// The kernel's view of the connector, or nothing when it cannot be read.
std::optional<bool> gnome_drm_connector_status_now(const std::filesystem::path& drm_class_dir, const std::string& name);
void trigger_gnome_drm_hotplug(const std::filesystem::path& drm_class_dir, const std::string& name);

// Deferred activation: waits up to about 10 s for Mutter to list the output, nudging the kernel
// with a hotplug event, then makes sure the output is active.
void schedule_gnome_output_activation_retry(const OutputEnv& env, std::uint32_t width, std::uint32_t height);
void run_gnome_output_activation_retry(const OutputEnv& env, std::uint32_t width, std::uint32_t height);

}  // namespace lumenfold::output
