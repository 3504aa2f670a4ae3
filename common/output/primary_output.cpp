/*
 * Picks the user's main real output from the desktop tool that matches the running backend, and
 * never picks the virtual output's name. X11 uses the xrandr query in the X11 backend. KDE parses
 * `kscreen-doctor -o`, and every other backend parses wlr-randr. Both parsed listings feed a
 * CandidatePicker, which keeps the first usable output as a fallback and stops at a preferred one.
 * When the tool cannot run or nothing qualifies, the result is eDP-1.
 */
#include "common/output/primary_output.h"

#include <optional>

#include "common/output/output_env.h"
#include "common/output/user_tool.h"
#include "common/output/x11_backend.h"
#include "common/geometry/kscreen_parser.h"
#include "common/geometry/wlr_randr_parser.h"

namespace lumenfold::output {
namespace {

constexpr const char* kFallbackOutput = "eDP-1";

// Collects candidates as output blocks end: the preferred one wins at once, else the first.
class CandidatePicker {
public:
    explicit CandidatePicker(std::string virtual_name) : virtual_name_(std::move(virtual_name)) {}
    // True when `name` settles the choice.
    bool offer(const std::string& name, bool usable, bool preferred) {
        // Unusable, unnamed and virtual outputs are dropped entirely, so they can neither settle
        // the choice nor become the fallback.
        if (!usable || name.empty() || name == virtual_name_) return false;
        if (preferred) {
            chosen_ = name;
            return true;
        }
        // Only the first usable output is kept, and later non-preferred ones cannot replace it:
        // HDMI-A-1 then DP-2, neither preferred, gives HDMI-A-1.
        if (!chosen_) chosen_ = name;
        return false;
    }
    std::string result() const { return chosen_.value_or(kFallbackOutput); }

private:
    std::string virtual_name_;
    std::optional<std::string> chosen_;
};

}  // namespace

std::string primary_output_from_wlr_randr(std::string_view listing, const std::string& virtual_name) {
    CandidatePicker picker(virtual_name);
    for (const auto& output : geometry::parse_wlr_randr_outputs(listing)) {
        // An output counts as active when `enabled` is explicitly true or, failing that, when a
        // current size is listed for it.
        const bool active = output.enabled == true || output.current_size.has_value();
        // Under wlr-randr the preferred output is one literally named eDP-1, so a laptop panel
        // wins even over an earlier active external monitor.
        if (picker.offer(output.name, active, output.name == kFallbackOutput)) break;
    }
    return picker.result();
}

std::string primary_output_from_kscreen(std::string_view listing, const std::string& virtual_name) {
    CandidatePicker picker(virtual_name);
    for (const auto& output : geometry::parse_kscreen_outputs(listing))
        if (picker.offer(output.name, output.enabled && output.connected, output.primary)) break;
    return picker.result();
}

std::string primary_output_name(const OutputEnv& env) {
    const auto name = env.virtual_output_name();
    switch (env.display_backend()) {
        case DisplayBackend::X11:
            return x11_primary_output(env).value_or(kFallbackOutput);
        case DisplayBackend::KdeKwin: {
            auto listing = run_user_tool("kscreen-doctor", {"-o"});
            if (!listing) return kFallbackOutput;
            return primary_output_from_kscreen(listing->stdout_text(), name);
        }
        default: {
            auto listing = run_user_tool("wlr-randr", {}, wayland_env(env.user_context()));
            if (!listing) return kFallbackOutput;
            return primary_output_from_wlr_randr(listing->stdout_text(), name);
        }
    }
}

}  // namespace lumenfold::output
