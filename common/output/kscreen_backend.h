#pragma once
// KDE Plasma: kscreen-doctor, with an all-in-one attempt, staged fall-backs, positioning once
// KScreen reports the new logical size, and a background thread that corrects gaps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/output/output_types.h"
#include "common/output/setup_request.h"
#include "common/output/user_tool.h"

namespace lumenfold::output {

struct OutputEnv;

// kscreen-doctor arguments for output N.
namespace kscreen_arg {
std::string enable(const std::string& n);
std::string mode(const std::string& n, std::uint32_t w, std::uint32_t h, std::optional<std::string> refresh);
std::string scale(const std::string& n, const std::string& scale_text);
std::string position(const std::string& n, std::int32_t x, std::int32_t y);
std::string mirror(const std::string& n, const std::string& source);
// The three mode spellings, always tried in this order: with refresh, at 60, without refresh.
std::vector<std::string> mode_spellings(const std::string& n, std::uint32_t w, std::uint32_t h, std::uint32_t refresh);
}  // namespace kscreen_arg

void configure_kscreen_output(const OutputEnv& env, const SetupRequest& request);

// True when the step counts as applied: success, or a non-zero exit that is not a rejection
// (kscreen-doctor often exits non-zero after applying a change).
bool run_kscreen_doctor_step(const Args& args);

bool kscreen_output_connected_now();
bool kscreen_listing_shows_connected(std::string_view listing);

// What a KDE setup run hands to its positioning work; `generation` marks the run.
struct KscreenPlacement {
    std::string name;
    std::string placement;
    float scale = 1.0f;
    std::uint32_t width = 0, height = 0;
    std::int32_t x = 0, y = 0;
    std::uint64_t generation = 0;
};

void apply_kscreen_extend_position(const OutputEnv& env, const KscreenPlacement& placement);

// The virtual rectangle when no real display touches any of its edges (2 px tolerance).
std::optional<DisplayGeometry> gap_between(const DisplayGeometry& virtual_output, const std::vector<DisplayGeometry>& reals);
std::optional<DisplayGeometry> kscreen_virtual_output_has_gap(const OutputEnv& env, const std::string& name);

void schedule_kscreen_extend_position_reapply(const OutputEnv& env, const KscreenPlacement& placement);
// Makes the positioning work of every KDE setup run so far stale. Called when the desktop has
// switched the output off: that work enables the output before it places it.
void end_kscreen_layout_work();
// The body of the reapply thread (settle passes, then the gap monitor).
void run_kscreen_extend_position_reapply(const OutputEnv& env, const KscreenPlacement& placement);

}  // namespace lumenfold::output
