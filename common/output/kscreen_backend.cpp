/*
 * Drives KDE Plasma's output layout through kscreen-doctor commands. configure_kscreen_output
 * takes a new layout generation and, holding one process-wide mutex, either mirrors the output
 * onto the primary display or enables, sizes, scales and places it. It then starts a background
 * thread that re-applies the position on a schedule and watches for a gap between the virtual
 * output and the real displays. Each background step compares its generation with
 * KSCREEN_LAYOUT_GENERATION and stops once a newer set-up or end_kscreen_layout_work has raised
 * the counter.
 */
#include "common/output/kscreen_backend.h"

#include <cstdlib>
#include <mutex>
#include <fmt/format.h>

#include "common/geometry/kscreen_parser.h"
#include "common/log/log.h"
#include "common/output/output_env.h"
#include "common/output/output_state.h"
#include "common/output/plasma_shell.h"
#include "common/output/primary_output.h"
#include "common/text/text.h"

namespace lumenfold::output {

namespace kscreen_arg {
std::string enable(const std::string& n) { return fmt::format("output.{}.enable", n); }
std::string mode(const std::string& n, std::uint32_t w, std::uint32_t h, std::optional<std::string> refresh) {
    if (!refresh) return fmt::format("output.{}.mode.{}x{}", n, w, h);
    return fmt::format("output.{}.mode.{}x{}@{}", n, w, h, *refresh);
}
std::string scale(const std::string& n, const std::string& scale_text) { return fmt::format("output.{}.scale.{}", n, scale_text); }
std::string position(const std::string& n, std::int32_t x, std::int32_t y) {
    return fmt::format("output.{}.position.{},{}", n, x, y);
}
std::string mirror(const std::string& n, const std::string& source) { return fmt::format("output.{}.mirror.{}", n, source); }
// Spellings in order of preference: the requested refresh, then 60, then no refresh; for output X
// at 1920x1080 and 120 Hz these are output.X.mode.1920x1080@120, output.X.mode.1920x1080@60 and
// output.X.mode.1920x1080.
std::vector<std::string> mode_spellings(const std::string& n, std::uint32_t w, std::uint32_t h, std::uint32_t refresh) {
    return {mode(n, w, h, std::to_string(refresh)), mode(n, w, h, "60"), mode(n, w, h, std::nullopt)};
}
}  // namespace kscreen_arg

bool run_kscreen_doctor_step(const Args& args) {
    auto result = run_user_tool("kscreen-doctor", args);
    // A tool that cannot be started counts as a failed step.
    if (!result) {
        log::daemon().error("Failed to execute kscreen-doctor step {}: {}", debug_list(args), result.error().message);
        return false;
    }
    if (result->success()) return true;
    const auto out = text::trimmed(result->stdout_text());
    const auto err = text::trimmed(result->stderr_text());
    const auto lowered = text::to_lower(err);
    // A non-zero exit counts as failure only when stderr mentions one of these phrases, in any
    // letter case; every other non-zero exit is logged and treated as success.
    for (const char* rejection : {"unknown output", "no such output", "invalid"}) {
        if (lowered.find(rejection) != std::string::npos) {
            log::daemon().warn("kscreen-doctor step rejected (args: {}): {} {}", debug_list(args), out, err);
            return false;
        }
    }
    log::daemon().info("kscreen-doctor step returned non-zero but treating as success (args: {}): {} {}", debug_list(args),
                       out, err);
    return true;
}

bool kscreen_listing_shows_connected(std::string_view listing) {
    // The first block of the virtual output (or of a longer name for it, such as DVI-I-1-1) decides.
    for (const auto& output : geometry::parse_kscreen_outputs(listing)) {
        if (geometry::is_virtual_output_name(output.name)) return output.connected;
    }
    return false;
}

bool kscreen_output_connected_now() {
    auto listing = run_user_tool("kscreen-doctor", {"-o"});
    // A failed listing reads as disconnected rather than unknown.
    if (!ran_successfully(listing)) return false;
    return kscreen_listing_shows_connected(listing->stdout_text());
}

namespace {

bool is_stale(std::uint64_t generation) { return KSCREEN_LAYOUT_GENERATION.load() != generation; }

// One owner of the Plasma layout at a time: a set-up and the re-placements that follow it never
// interleave their kscreen-doctor commands, and a re-placement looks at its staleness only while
// it holds the layout, so an older run never moves the output after a newer one has begun.
std::mutex& kscreen_layout_owner() {
    // A function-local static, so the mutex is created on first use and shared by every caller in
    // the process.
    static std::mutex owner;
    return owner;
}

Position position_for_reported_size(const OutputEnv& env, const std::string& placement, const DisplayGeometry& g) {
    // Reported sizes are saturated into int32 before the placement is worked out from them.
    return placement_position_for_logical_size(env, placement, saturate_i32(g.width), saturate_i32(g.height));
}

void run_positioning_sequence(const OutputEnv& env, const std::string& n, const std::string& placement, Position p,
                              int pause_ms) {
    // When the combined enable and position command is rejected, the position is sent alone.
    if (!run_kscreen_doctor_step({kscreen_arg::enable(n), kscreen_arg::position(n, p.x, p.y)}))
        run_kscreen_doctor_step({kscreen_arg::position(n, p.x, p.y)});
    env.sleep_ms(pause_ms);
    // Plasma moves the whole layout so that it starts at 0,0 (an output put at -1280,0 ends at
    // 0,0, its neighbour at 1280,0). The same absolute position sent again would then push the
    // output away from its neighbour: the second command goes to where the placement is as the
    // layout stands now, and only when the output is not there yet.
    if (const auto now = env.kscreen_output_geometry(n)) {
        p = position_for_reported_size(env, placement, *now);
        // A tolerance of 2 pixels on each axis: an output reported at 1281,0 against a target of
        // 1280,0 counts as placed and gets no second command.
        if (std::llabs(static_cast<long long>(now->x) - p.x) <= 2 && std::llabs(static_cast<long long>(now->y) - p.y) <= 2)
            return;
    }
    run_kscreen_doctor_step({kscreen_arg::position(n, p.x, p.y)});
}

// Places the output now; the placement to keep watching.
KscreenPlacement configure_extend(const OutputEnv& env, const SetupRequest& r, std::uint64_t generation) {
    const auto& n = r.output_name;
    // Each spelling is tried in one atomic command together with enable, scale and position; the
    // first one accepted wins.
    const auto modes = kscreen_arg::mode_spellings(n, r.width, r.height, r.refresh);
    const auto scale = kscreen_arg::scale(n, r.scale_text);
    const auto position = kscreen_arg::position(n, r.position.x, r.position.y);
    bool applied = false;
    for (const auto& mode : modes) {
        const Args args = {kscreen_arg::enable(n), mode, scale, position};
        log::daemon().info("Applying atomic kscreen-doctor command: {}", debug_list(args));
        if (run_kscreen_doctor_step(args)) {
            log::daemon().info("Atomic kscreen-doctor command succeeded for {} with mode {}", n, mode);
            applied = true;
            break;
        }
    }
    if (!applied) {
        log::daemon().warn("Atomic mode apply failed for {}; trying enable+scale+position without explicit mode.", n);
        // Second fallback: the atomic command without a mode; third: separate enable, mode and
        // scale steps with pauses between, leaving the position to the positioning run below.
        if (!run_kscreen_doctor_step({kscreen_arg::enable(n), scale, position})) {
            log::daemon().warn("Atomic kscreen-doctor failed entirely for {}; falling back to sequential commands.", n);
            run_kscreen_doctor_step({kscreen_arg::enable(n)});
            env.sleep_ms(200);
            for (const auto& mode : modes)
                if (run_kscreen_doctor_step({mode})) break;
            env.sleep_ms(150);
            run_kscreen_doctor_step({scale});
        }
    }
    // The placement keeps the requested size, scale and position with this run's generation, so
    // later re-placements can tell when they have been superseded.
    const KscreenPlacement placement{n, r.placement, r.scale, r.width, r.height, r.position.x, r.position.y, generation};
    // Runs while the caller still holds the layout mutex.
    apply_kscreen_extend_position(env, placement);
    return placement;
}

void configure_mirror(const OutputEnv& env, const SetupRequest& r) {
    const auto& n = r.output_name;
    const auto mirror = kscreen_arg::mirror(n, primary_output_name(env));
    // The first mode spelling accepted with enable and mirror ends the set-up; when none is
    // accepted, mirroring is asked for without a mode.
    for (const auto& mode : kscreen_arg::mode_spellings(n, r.width, r.height, r.refresh))
        if (run_kscreen_doctor_step({kscreen_arg::enable(n), mode, mirror})) return;
    run_kscreen_doctor_step({kscreen_arg::enable(n), mirror});
}

}  // namespace

void configure_kscreen_output(const OutputEnv& env, const SetupRequest& request) {
    // Taking a new generation makes the background work of every older run stale.
    const auto generation = KSCREEN_LAYOUT_GENERATION.fetch_add(1) + 1;
    std::optional<KscreenPlacement> placement;
    {
        // The lock is released before the background thread is scheduled, so that thread can take
        // it itself.
        std::lock_guard owner(kscreen_layout_owner());
        if (request.mirror()) {
            configure_mirror(env, request);
        } else {
            // The position was worked out before this run held the layout; another run may have
            // moved it since (Plasma shifts the whole layout to start at 0,0), and a stale
            // absolute position would push the output off its neighbour.
            SetupRequest current = request;
            // The placement is worked out from the logical size, the pixel size divided down by
            // the scale.
            const auto logical = logical_size_for_scale(request.width, request.height, request.scale);
            current.position = placement_position_for_logical_size(env, request.placement, logical.width, logical.height);
            placement = configure_extend(env, current, generation);
        }
    }
    // Mirror mode yields no placement, so nothing is re-applied in the background.
    if (placement) schedule_kscreen_extend_position_reapply(env, *placement);
    if (env.display_backend() == DisplayBackend::KdeKwin) schedule_plasma_desktop_containment_sync(env);
    log::daemon().info("Configured output via staged kscreen-doctor commands.");
}

void apply_kscreen_extend_position(const OutputEnv& env, const KscreenPlacement& p) {
    // Up to 12 polls 100 ms apart, about 1.1 s, waiting for Plasma to report the logical size
    // expected for the new mode and scale, within 2 pixels.
    constexpr int kPolls = 12;
    const auto expected = logical_size_for_scale(p.width, p.height, p.scale);
    std::optional<DisplayGeometry> wrong_size;
    std::optional<DisplayGeometry> matched;
    for (int attempt = 1; attempt <= kPolls && !matched; ++attempt) {
        if (attempt > 1) env.sleep_ms(100);
        if (is_stale(p.generation)) return;
        auto g = env.kscreen_output_geometry(p.name);
        // A poll with no geometry uses up an attempt without being logged.
        if (!g) continue;
        if (std::llabs(static_cast<long long>(g->width) - expected.width) <= 2 &&
            std::llabs(static_cast<long long>(g->height) - expected.height) <= 2) {
            matched = g;
            break;
        }
        wrong_size = g;
        log::daemon().info("Waiting for Plasma virtual output {} geometry to update from {}x{} to {}x{} (attempt {}/12).",
                           p.name, g->width, g->height, expected.width, expected.height, attempt);
    }
    if (!matched) {
        if (wrong_size)
            log::daemon().warn(
                "Plasma virtual output {} still reports {}x{} after mode change; applying requested {}x{} position fallback.",
                p.name, wrong_size->width, wrong_size->height, expected.width, expected.height);
        else
            log::daemon().warn(
                "Plasma virtual output {} geometry was not visible after mode change; applying requested position fallback.",
                p.name);
        // Without a confirmed size, the originally requested position is used as it stands.
        if (is_stale(p.generation)) return;
        run_positioning_sequence(env, p.name, p.placement, {p.x, p.y}, 100);
        return;
    }
    // With the size confirmed, the position is recomputed from the reported geometry, so it fits
    // the layout as Plasma now holds it.
    const auto target = position_for_reported_size(env, p.placement, *matched);
    if (is_stale(p.generation)) return;
    run_positioning_sequence(env, p.name, p.placement, target, 100);
    log::daemon().info("Positioned Plasma virtual output {} after KScreen reported new logical geometry {}x{}.", p.name,
                       matched->width, matched->height);
}

// Returns v when it touches no real display: touching means overlapping in y with a left or right
// edge within 2 pixels of a real display's opposite edge, or the same for x and top and bottom.
// With a real display at 0,0 1920x1080, v at 1921,0 touches; v at 1950,0 is returned as a gap.
std::optional<DisplayGeometry> gap_between(const DisplayGeometry& v, const std::vector<DisplayGeometry>& reals) {
    const std::int64_t vx = v.x, vy = v.y, vw = v.width, vh = v.height;
    auto near = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= 2; };
    for (const auto& r : reals) {
        const std::int64_t rx = r.x, ry = r.y, rw = r.width, rh = r.height;
        if (vy < ry + rh && ry < vy + vh && (near(vx, rx + rw) || near(vx + vw, rx))) return std::nullopt;
        if (vx < rx + rw && rx < vx + vw && (near(vy, ry + rh) || near(vy + vh, ry))) return std::nullopt;
    }
    return v;
}

std::optional<DisplayGeometry> kscreen_virtual_output_has_gap(const OutputEnv& env, const std::string& name) {
    const auto reals = env.real_display_geometries();
    const auto v = env.kscreen_output_geometry(name);
    // Without a virtual geometry or any real display, no gap is reported.
    if (!v || reals.empty()) return std::nullopt;
    return gap_between(*v, reals);
}

// Raising the counter makes every pending re-placement stale without starting a new one.
void end_kscreen_layout_work() { KSCREEN_LAYOUT_GENERATION.fetch_add(1); }

void schedule_kscreen_extend_position_reapply(const OutputEnv& env, const KscreenPlacement& placement) {
    env.start_thread("lumenfold-kscreen-layout-reapply",
                     [env, placement] { run_kscreen_extend_position_reapply(env, placement); });
}

void run_kscreen_extend_position_reapply(const OutputEnv& env, const KscreenPlacement& p) {
    // Five re-applications after waits of 250, 750, 1500, 3000 and 5000 ms, about 10.5 s in all,
    // each holding the layout mutex for its whole step.
    for (int delay : {250, 750, 1500, 3000, 5000}) {
        env.sleep_ms(delay);
        std::lock_guard owner(kscreen_layout_owner());
        // The generation is raised outside the mutex, so it is checked again before every command
        // that moves the output.
        if (is_stale(p.generation)) return;
        apply_kscreen_extend_position(env, p);
        if (is_stale(p.generation)) return;
        if (auto gap = kscreen_virtual_output_has_gap(env, p.name)) {
            log::daemon().warn("Plasma placed virtual output {} with gap (at {},{} vs expected adjacent). Re-forcing position.",
                               p.name, gap->x, gap->y);
            // The corrected position comes from the size the misplaced output reports.
            const auto target = position_for_reported_size(env, p.placement, *gap);
            if (is_stale(p.generation)) return;
            run_positioning_sequence(env, p.name, p.placement, target, 50);
        }
    }
    // Then gap checks only: 15 checks 2 s apart, about 30 s, each moving the output only when a
    // gap is found.
    for (int check = 1; check <= 15; ++check) {
        env.sleep_ms(2000);
        std::lock_guard owner(kscreen_layout_owner());
        if (is_stale(p.generation)) return;
        if (auto gap = kscreen_virtual_output_has_gap(env, p.name)) {
            log::daemon().warn("Plasma gap monitor (check {}/15): virtual output {} at {},{} has gap from real displays. Correcting.",
                               check, p.name, gap->x, gap->y);
            const auto target = position_for_reported_size(env, p.placement, *gap);
            if (is_stale(p.generation)) return;
            run_positioning_sequence(env, p.name, p.placement, target, 100);
        }
    }
}

}  // namespace lumenfold::output
