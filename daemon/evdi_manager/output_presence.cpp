/*
 * Polls the desktop for the virtual output using the backend's own tool and, after buffer
 * registration, asks X11 and KDE to apply the output state again. Every outside effect goes
 * through a DesktopProbe, and the overloads without one use DesktopProbe::real(), so the same
 * logic can run against other probes.
 */
#include "daemon/evdi_manager/output_presence.h"

#include <algorithm>
#include <chrono>

#include "common/geometry/display_geometry.h"
#include "common/geometry/wlr_randr_parser.h"
#include "common/log/log.h"
#include "common/text/text.h"

namespace lumenfold::evdi_manager {
namespace {

using session::DisplayBackend;
// Slept after each failed try, the last one included, so a failed X11 wait with 20 tries sleeps
// about 2 s in total.
constexpr std::chrono::milliseconds kRetryPause{100};
constexpr std::uint32_t kMinimumPolledAttempts = 20;  // xrandr and KScreen need longer to notice

}  // namespace

bool xrandr_line_shows_connected(std::string_view line) {
    const auto words = text::words(line);
    // A line like "NAME connected primary ..." passes, but "NAME disconnected ..." fails, because
    // the second word must equal "connected" exactly. The first word must also pass
    // is_virtual_output_name.
    return words.size() >= 2 && words[1] == "connected" && geometry::is_virtual_output_name(words[0]);
}

bool wait_for_display_device(const std::string& name, std::uint32_t attempts) {
    return wait_for_display_device(name, attempts, DesktopProbe::real());
}

bool wait_for_display_device(const std::string& name, std::uint32_t attempts, const DesktopProbe& probe) {
    auto& log = log::daemon();
    const session::UserContext context = probe.user_context();
    const DisplayBackend backend = probe.backend(context);

    // Each branch picks its check and its log text. The lambdas capture context, probe and name by
    // reference, which is sound because they only run in the loop below.
    std::function<bool()> present;
    std::uint32_t tries = attempts;
    const char* detected_message = nullptr;
    switch (backend) {
        case DisplayBackend::Niri:
        case DisplayBackend::Wlroots:
            detected_message = "Display device {} detected in compositor after {} attempts.";
            present = [&] {
                const auto finished = probe.run_as_user(
                    context, "wlr-randr", {},
                    {{"WAYLAND_DISPLAY", context.wayland_display}, {"XDG_RUNTIME_DIR", context.runtime_dir}});
                // A tool that fails to run counts as not present yet, so the loop keeps trying.
                if (!finished) return false;
                const auto outputs = geometry::parse_wlr_randr_outputs(finished->stdout_text());
                return std::ranges::any_of(outputs, [](const auto& output) { return geometry::is_virtual_output_name(output.name); });
            };
            break;
        case DisplayBackend::X11:
            // With attempts 5 this gives max(5, 20) = 20 tries, while the wlroots branch keeps 5.
            tries = std::max(attempts, kMinimumPolledAttempts);
            detected_message = "Display device {} detected by XRandr after {} attempts.";
            present = [&] {
                const auto finished = probe.run_as_user(context, "xrandr", {"--query"}, {});
                if (!finished) return false;
                const std::string output = finished->stdout_text();
                for (const auto line : text::lines(output))
                    if (xrandr_line_shows_connected(line)) return true;
                return false;
            };
            break;
        case DisplayBackend::KdeKwin:
            tries = std::max(attempts, kMinimumPolledAttempts);
            detected_message = "Display device {} detected by KScreen after {} attempts.";
            present = [&] { return probe.kscreen_output_connected_now(name); };
            break;
        case DisplayBackend::GnomeMutter:
        case DisplayBackend::WaylandGeneric:
        case DisplayBackend::Unknown:
            return true;  // these compositors configure the output themselves
    }

    // With tries 0 the loop never runs, and the result is false without asking the desktop.
    // Attempts count from 1, so the log reports how many tries it took.
    for (std::uint32_t attempt = 1; attempt <= tries; ++attempt) {
        if (present()) {
            // fmt::runtime is needed because the format string is chosen at run time and is not a
            // literal.
            log.info(fmt::runtime(detected_message), name, attempt);
            return true;
        }
        probe.clock->sleep_for(kRetryPause);
    }
    return false;
}

void prime_output_after_buffer_registration(std::uint32_t width, std::uint32_t height) {
    prime_output_after_buffer_registration(width, height, DesktopProbe::real());
}

void prime_output_after_buffer_registration(std::uint32_t width, std::uint32_t height, const DesktopProbe& probe) {
    auto& log = log::daemon();
    // The backend is worked out afresh from the current user context. Any backend not listed below
    // does nothing.
    switch (probe.backend(probe.user_context())) {
        case DisplayBackend::X11:
            log.info("Reapplying X11 output state after EVDI buffer registration to trigger initial desktop repaint.");
            probe.start_ensure_active(width, height);
            break;
        case DisplayBackend::KdeKwin:
            log.info("Reapplying Plasma output state after EVDI buffer registration to trigger initial desktop repaint.");
            probe.start_ensure_active(width, height);
            break;
        case DisplayBackend::GnomeMutter:
            log.info("Postponing GNOME display config until first frame is painted.");
            break;
        default:
            break;
    }
}

}  // namespace lumenfold::evdi_manager
