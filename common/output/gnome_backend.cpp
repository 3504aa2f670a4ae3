/*
 * Drives GNOME's display layout through gdctl. The state from "gdctl show" becomes a full "gdctl
 * set" argument list that keeps every real logical monitor in place, shifted so the layout's
 * top-left is 0,0, and adds or removes the virtual output beside an anchor monitor.
 * configure_gnome_output tries a short list of mode spellings for the virtual output, checks each
 * with --verify before applying it, and stops at the first accepted one. When mutter has not yet
 * listed the virtual connector, a background retry polls gdctl, nudges udev if sysfs already reads
 * it connected, then hands over to ensure_display_output_active.
 */
#include "common/output/gnome_backend.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "common/files/read_file.h"
#include "common/log/log.h"
#include "common/output/ensure_active.h"
#include "common/output/output_env.h"
#include "common/output/output_state.h"
#include "common/text/text.h"

namespace lumenfold::output {
namespace fs = std::filesystem;

namespace {

// Accepts a leading '+' that from_chars would reject, and requires the whole trimmed text to be
// consumed: "+60" gives 60, while "60Hz" and "" give nothing.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    text = text::trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "1920x1080@60.000" -> 1920, 1080 (each part only when it parses).
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> mode_size(std::string_view mode) {
    // The part before '@' is split at its first 'x', so "1920x1080" without a rate works as well;
    // a missing 'x' gives two empty parts.
    const auto size = mode.substr(0, mode.find('@'));
    const auto x = size.find('x');
    if (x == std::string_view::npos) return {};
    return {parse_number<std::int64_t>(size.substr(0, x)), parse_number<std::int64_t>(size.substr(x + 1))};
}

// Whether a mode name of the compositor's ("1280x800@29.995") is the requested size at the
// requested rate: mutter names a mode by the rate its timing gives, which differs from the
// whole number asked for by a fraction of a hertz.
bool names_requested_mode(std::string_view compositor_mode, std::uint32_t width, std::uint32_t height, std::uint32_t refresh) {
    const auto [w, h] = mode_size(compositor_mode);
    const auto at = compositor_mode.find('@');
    if (!w || !h || *w != width || *h != height || at == std::string_view::npos) return false;
    const auto rate = parse_number<double>(compositor_mode.substr(at + 1));
    // A compositor rate within half a hertz matches: 29.995 matches a request of 30, while 29.4
    // does not.
    return rate && std::fabs(*rate - static_cast<double>(refresh)) < 0.5;
}

bool lists(const GnomeLogicalMonitor& monitor, const std::string& name) {
    return std::ranges::find(monitor.monitors, name) != monitor.monitors.end();
}

std::int32_t clamp_i32(std::int64_t v) {
    // Keeps a size computed in 64 bits within the int32 range.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// One real logical monitor with its monitors and their current modes, at (x - dx, y - dy).
void append_logical_monitor(Args& args, const GnomeDisplayState& state, const GnomeLogicalMonitor& monitor,
                            std::int64_t dx, std::int64_t dy) {
    args.emplace_back("--logical-monitor");
    if (monitor.primary) args.emplace_back("--primary");
    // Scale and transform are passed on as gdctl printed them; only the position is shifted.
    args.insert(args.end(), {"--scale", monitor.scale, "--transform", monitor.transform, "--x",
                             std::to_string(monitor.x - dx), "--y", std::to_string(monitor.y - dy)});
    for (const auto& name : monitor.monitors) {
        args.insert(args.end(), {"--monitor", name});
        // A monitor with no known current mode is written without --mode.
        if (auto mode = state.current_modes.find(name); mode != state.current_modes.end())
            args.insert(args.end(), {"--mode", mode->second});
    }
}

// The first monitor of the first (primary, when `primary_only`) logical monitor without the
// virtual output; an empty monitor list ends the search.
std::optional<std::string> find_anchor(const GnomeDisplayState& state, const std::string& virtual_name, bool primary_only) {
    for (const auto& monitor : state.logical_monitors) {
        if (lists(monitor, virtual_name) || (primary_only && !monitor.primary)) continue;
        if (monitor.monitors.empty()) return std::nullopt;
        return monitor.monitors.front();
    }
    return std::nullopt;
}

}  // namespace

float snap_gnome_scale(float scale) {
    // Non-finite values and scales outside 1 to 4 become 1; others round to the nearest quarter,
    // so 1.3 gives 1.25 and 1.4 gives 1.5.
    if (!std::isfinite(scale) || scale < 1.0f || scale > 4.0f) return 1.0f;
    return std::clamp(std::round(scale * 4.0f) / 4.0f, 1.0f, 4.0f);
}

std::optional<Args> gnome_gdctl_configure_args_for_virtual_mode(const GnomeDisplayState& state, const std::string& virtual_name,
                                                                const std::string& display_mode, const std::string& placement,
                                                                float snapped_scale, const std::optional<std::string>& mode,
                                                                std::uint32_t width, std::uint32_t height) {
    if (display_mode == "mirror") return std::nullopt;  // GNOME mirroring is not driven from here
    // The anchor is the first connector of the primary logical monitor, otherwise of the first
    // real one; the virtual output's own logical monitor never anchors.
    auto anchor = find_anchor(state, virtual_name, true);
    if (!anchor) anchor = find_anchor(state, virtual_name, false);
    if (!anchor) return std::nullopt;
    const auto anchor_monitor = std::ranges::find_if(state.logical_monitors, [&](const auto& m) { return lists(m, *anchor); });
    if (anchor_monitor == state.logical_monitors.end()) return std::nullopt;

    // Without a current mode for the anchor, its logical size is taken as 1920x1080, unscaled.
    std::int64_t anchor_w = 1920, anchor_h = 1080;
    if (auto current = state.current_modes.find(*anchor); current != state.current_modes.end()) {
        const auto [w, h] = mode_size(current->second);
        if (w) anchor_w = *w;
        if (h) anchor_h = *h;
        const float scale = parse_number<float>(anchor_monitor->scale).value_or(1.0f);
        if (scale > 0.0f) {
            // The mode size is divided by the anchor's scale and floored to at least 1: 2880x1800
            // at scale 2 becomes 1440x900.
            anchor_w = clamp_i32(static_cast<std::int64_t>(std::max(std::floor(anchor_w / static_cast<double>(scale)), 1.0)));
            anchor_h = clamp_i32(static_cast<std::int64_t>(std::max(std::floor(anchor_h / static_cast<double>(scale)), 1.0)));
        }
    }

    std::uint32_t virtual_w = width, virtual_h = height;
    // A mode with a parsable size within uint32 range overrides the requested width and height.
    if (mode) {
        const auto [w, h] = mode_size(*mode);
        if (w && h && *w >= 0 && *h >= 0 && *w <= std::numeric_limits<std::uint32_t>::max() &&
            *h <= std::numeric_limits<std::uint32_t>::max()) {
            virtual_w = static_cast<std::uint32_t>(*w);
            virtual_h = static_cast<std::uint32_t>(*h);
        }
    }
    const auto logical = logical_size_for_scale(virtual_w, virtual_h, snapped_scale);
    const DisplayGeometry anchor_rect{.x = anchor_monitor->x,
                                      .y = anchor_monitor->y,
                                      .width = static_cast<std::uint32_t>(anchor_w),
                                      .height = static_cast<std::uint32_t>(anchor_h)};
    const auto position = position_beside(anchor_rect, placement, logical.width, logical.height);

    // The layout is written relative to its top-left corner so that it starts at 0,0.
    std::int64_t min_x = position.x, min_y = position.y;
    // The minimum covers the new position and every logical monitor not listing the virtual
    // output, so every offset written below is zero or more. If the virtual output lands at x
    // -1280 and the only real monitor is at 0, the real one is written at 1280 and the virtual one
    // at 0.
    for (const auto& monitor : state.logical_monitors) {
        if (lists(monitor, virtual_name)) continue;
        min_x = std::min<std::int64_t>(min_x, monitor.x);
        min_y = std::min<std::int64_t>(min_y, monitor.y);
    }

    Args args = {"set", "--layout-mode", "logical"};
    bool wrote_real_monitor = false;
    for (const auto& monitor : state.logical_monitors) {
        // Logical monitors holding the virtual output are left out here and written once more at
        // the end with the new position and scale; empty ones are skipped.
        if (lists(monitor, virtual_name) || monitor.monitors.empty()) continue;
        append_logical_monitor(args, state, monitor, min_x, min_y);
        wrote_real_monitor = true;
    }
    // A layout with only the virtual output in it is not produced.
    if (!wrote_real_monitor) return std::nullopt;
    args.insert(args.end(), {"--logical-monitor", "--x", std::to_string(position.x - min_x), "--y",
                             std::to_string(position.y - min_y), "--scale", scale_text(snapped_scale), "--monitor",
                             virtual_name});
    if (mode) args.insert(args.end(), {"--mode", *mode});
    return args;
}

std::optional<Args> gnome_gdctl_args_without(const GnomeDisplayState& state, const std::string& virtual_name) {
    // mutter refuses a layout whose top-left corner is not 0,0 ("Logical monitors positions are
    // offset"): with the virtual output gone, the rest moves up and left as one.
    const auto kept = [&](const auto& monitor) { return !monitor.monitors.empty() && !lists(monitor, virtual_name); };
    // min_x stays empty only when no logical monitor is kept, and then nothing is returned.
    std::optional<std::int64_t> min_x, min_y;
    for (const auto& monitor : state.logical_monitors) {
        if (!kept(monitor)) continue;
        min_x = std::min<std::int64_t>(min_x.value_or(monitor.x), monitor.x);
        min_y = std::min<std::int64_t>(min_y.value_or(monitor.y), monitor.y);
    }
    if (!min_x) return std::nullopt;
    Args args = {"set", "--layout-mode", "logical"};
    bool wrote_real_monitor = false;
    for (const auto& monitor : state.logical_monitors) {
        if (!kept(monitor)) continue;
        append_logical_monitor(args, state, monitor, *min_x, *min_y);
        wrote_real_monitor = true;
    }
    if (!wrote_real_monitor) return std::nullopt;
    return args;
}

std::optional<GnomeDisplayState> query_gnome_gdctl_state() {
    auto show = run_user_tool("gdctl", {"show"});
    // A gdctl run that cannot start or exits with failure gives no state.
    if (!ran_successfully(show)) return std::nullopt;
    return geometry::parse_gdctl_show(show->stdout_text());
}

bool run_gnome_gdctl_args(const Args& args) {
    auto result = run_user_tool("gdctl", args);
    if (!result) {
        log::daemon().warn("Could not execute gdctl (args: {}): {}", debug_list(args), result.error().message);
        return false;
    }
    if (!result->success()) {
        log::daemon().warn("gdctl failed (args: {}): {} {}", debug_list(args), text::trimmed(result->stdout_text()),
                           text::trimmed(result->stderr_text()));
        return false;
    }
    return true;
}

bool apply_gnome_gdctl_configuration(const Args& args) {
    Args verify = args;
    // --verify goes right after the subcommand, so "set --layout-mode ..." becomes "set --verify
    // --layout-mode ..."; the real apply runs only when that check passes, and an empty list gets
    // --verify alone.
    verify.insert(verify.begin() + std::min<std::size_t>(1, verify.size()), "--verify");
    return run_gnome_gdctl_args(verify) && run_gnome_gdctl_args(args);
}

void configure_gnome_output(const OutputEnv& /*env*/, const SetupRequest& r) {
    // While GNOME_INITIAL_CONFIG_APPLIED is false, the layout is left untouched.
    if (!GNOME_INITIAL_CONFIG_APPLIED.load()) {
        log::daemon().info("GNOME/Mutter initial configuration postponed to run with safety delay.");
        return;
    }
    // Fractional scales need Mutter's framebuffer scaling.
    (void)run_user_tool("gsettings", {"set", "org.gnome.mutter", "experimental-features", "['scale-monitor-framebuffer']"});
    auto state = query_gnome_gdctl_state();
    // mutter busy with the new monitor can answer later than gdctl's limit: without a second
    // question the layout would be left to the compositor for the whole session.
    if (!state) state = query_gnome_gdctl_state();
    if (!state) {
        log::daemon().info("GNOME display configuration is compositor-managed; gdctl is unavailable or did not return monitor state.");
        return;
    }
    const float snapped = snap_gnome_scale(r.scale);
    // The warning appears only when snapping changed the scale by more than float rounding.
    if (std::fabs(snapped - r.scale) > 1.1920929e-7f)
        log::daemon().warn("GNOME requested virtual display scale {:.3f} is unreliable; using {:.3f} instead.", r.scale, snapped);

    const auto& v = r.output_name;
    auto build = [&](const std::optional<std::string>& mode) {
        return gnome_gdctl_configure_args_for_virtual_mode(*state, v, r.display_mode, r.placement, snapped, mode, r.width,
                                                           r.height);
    };
    std::vector<Args> candidates;
    // With against_all, a list already present anywhere is dropped; otherwise only a repeat of the
    // last entry is dropped.
    auto add_unless_seen = [&](std::optional<Args> args, bool against_all) {
        if (!args) return;
        if (against_all ? std::ranges::find(candidates, *args) != candidates.end()
                        : (!candidates.empty() && candidates.back() == *args))
            return;
        candidates.push_back(std::move(*args));
    };
    // When the compositor already drives the output in the requested mode, its own name for that
    // mode goes first: each name it refuses costs a round trip to the compositor.
    const auto current = state->current_modes.find(v);
    const bool current_is_requested =
        current != state->current_modes.end() && names_requested_mode(current->second, r.width, r.height, r.refresh);
    if (current_is_requested) add_unless_seen(build(current->second), true);
    add_unless_seen(build(fmt::format("{}x{}@{:.3f}", r.width, r.height, static_cast<double>(r.refresh))), true);
    add_unless_seen(build(fmt::format("{}x{}@{}", r.width, r.height, r.refresh)), false);
    if (current != state->current_modes.end()) add_unless_seen(build(current->second), true);
    add_unless_seen(build(std::nullopt), true);

    if (candidates.empty()) {
        log::daemon().warn("GNOME gdctl configuration could not be built for mode '{}'; leaving compositor-managed layout unchanged.",
                           r.display_mode);
        return;
    }
    for (const auto& args : candidates) {
        // A candidate rejected at verify or at apply moves on to the next one.
        if (!apply_gnome_gdctl_configuration(args)) continue;
        // The state is queried again only to log which mode name mutter settled on.
        if (auto after = query_gnome_gdctl_state()) {
            if (auto mode = after->current_modes.find(v); mode != after->current_modes.end())
                log::daemon().info("GNOME applied virtual output {} using compositor mode '{}'.", v, mode->second);
        }
        log::daemon().info("Configured GNOME virtual output via gdctl.");
        return;
    }
    log::daemon().warn("GNOME gdctl did not accept the virtual output layout for {} at requested {}x{} @ {}Hz.", v, r.width,
                       r.height, r.refresh);
}

std::optional<bool> gnome_output_connected_now(const std::string& name) {
    const auto state = query_gnome_gdctl_state();
    if (!state) return std::nullopt;
    // A connector counts as present when gdctl lists a current mode for it or any logical monitor
    // names it; nothing is returned when gdctl gives no state.
    if (state->current_modes.contains(name)) return true;
    return std::ranges::any_of(state->logical_monitors, [&](const auto& m) { return lists(m, name); });
}

namespace {

// The first /sys/class/drm entry (by name) whose name ends with the connector, e.g. card1-DVI-I-1.
Result<std::optional<fs::path>> drm_connector_entry(const fs::path& drm_class_dir, const std::string& name) {
    std::error_code error;
    fs::directory_iterator it(drm_class_dir, error);
    if (error) return fail(error.message());
    std::vector<fs::path> matches;
    // Any error while walking the directory fails the whole lookup instead of returning partial
    // matches.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return fail(error.message());
        if (it->path().filename().string().ends_with(name)) matches.push_back(it->path());
    }
    if (matches.empty()) return std::optional<fs::path>{};
    // Several entry names can end with the connector name; taking the smallest path makes the pick
    // stable.
    return std::optional<fs::path>{*std::ranges::min_element(matches)};
}

}  // namespace

std::optional<bool> gnome_drm_connector_status_now(const fs::path& drm_class_dir, const std::string& name) {
    auto entry = drm_connector_entry(drm_class_dir, name);
    // A lookup error, no matching entry or an unreadable status file all give nothing; otherwise
    // the trimmed status text is compared with "connected".
    if (!entry || !*entry) return std::nullopt;
    const auto status = files::read_whole_file(**entry / "status");
    if (!status) return std::nullopt;
    return text::trim(*status) == "connected";
}

void trigger_gnome_drm_hotplug(const fs::path& drm_class_dir, const std::string& name) {
    auto entry = drm_connector_entry(drm_class_dir, name);
    if (!entry) {
        log::daemon().warn("Could not inspect /sys/class/drm for {}: {}", name, entry.error().message);
        return;
    }
    // No matching connector is not an error; there is simply nothing to trigger.
    if (!*entry) return;
    const auto path = (*entry)->string();
    // udevadm trigger --action=change emits a change uevent for that device path.
    auto result = run_plain_child("udevadm", {"trigger", "--action=change", path});
    if (!result)
        log::daemon().warn("Could not execute udevadm trigger for {}: {}", name, result.error().message);
    else if (!result->success())
        log::daemon().warn("udevadm trigger for {} failed: {}", name, text::trimmed(result->stderr_text()));
    else
        log::daemon().info("Triggered DRM hotplug rescan for GNOME via {}.", path);
}

void run_gnome_output_activation_retry(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    const auto name = env.virtual_output_name();
    // 40 attempts 250 ms apart add up to about ten seconds of sleeping, plus the time each gdctl
    // query takes.
    constexpr int kAttempts = 40;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Comparing with true rules out both false and nullopt, which gdctl gives when it returns
        // no state.
        if (gnome_output_connected_now(name) == true) {
            log::daemon().info("Display device {} detected by gdctl after {} deferred activation attempts.", name, attempt);
            ensure_display_output_active(env, width, height);
            return;
        }
        // The kernel sees the connector but Mutter does not list it: nudge it every fourth attempt.
        const auto kernel_sees_it = gnome_drm_connector_status_now(env.drm_class_dir, name);
        // The nudge runs on attempts 1, 5, 9 and so on, and only when sysfs reads "connected"; an
        // unknown status never triggers it.
        if ((attempt - 1) % 4 == 0 && kernel_sees_it == true) trigger_gnome_drm_hotplug(env.drm_class_dir, name);
        env.sleep_ms(250);
    }
    log::daemon().warn("GNOME compositor never exposed {} to gdctl during deferred activation retries.", name);
}

void schedule_gnome_output_activation_retry(const OutputEnv& env, std::uint32_t width, std::uint32_t height) {
    // The thread captures env by copy, so it does not refer to the caller's OutputEnv.
    env.start_thread("", [env, width, height] { run_gnome_output_activation_retry(env, width, height); });
}

}  // namespace lumenfold::output
