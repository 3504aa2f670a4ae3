/*
 * Implements "rollback" by swapping the two links. "previous" is repointed at the image "current"
 * resolves to, then "current" is repointed at the old previous target. After that the state file
 * records the swap and a daemon that is running gets restarted.
 */
#include "cli/update/rollback.h"

#include "cli/update/data_dir.h"
#include "cli/update/image_files.h"
#include "cli/update/update_output.h"
#include "cli/update/update_state.h"

namespace lumenfold::update {
namespace fs = std::filesystem;

Result<void> handle_rollback(const UpdateContext& context) {
    const fs::path previous_link = previous_link_path(context.data_dir);
    std::error_code error;
    // symlink_status counts a dangling link as present; canonical then fails on it and reports the
    // error.
    if (!fs::exists(fs::symlink_status(previous_link, error))) {
        say(context, "No rollback version available.", style::kYellow);
        return {};
    }
    const fs::path rollback_target = fs::canonical(previous_link, error);
    if (error) return fail("Could not read rollback target: " + error.message());

    const std::optional<fs::path> active = installed_current_target(context.data_dir);
    say(context, "Rolling back LumenFold daemon...");
    if (active) say(context, "Current version target: " + active->string());
    say(context, "Previous version target: " + rollback_target.string());

    // With no current image, "previous" keeps its target, and the state below records no previous
    // image.
    if (active) {
        if (auto linked = atomic_symlink(*active, previous_link); !linked) return linked;
    }
    // After both links, current→v2 with previous→v1 becomes current→v1 with previous→v2.
    if (auto linked = atomic_symlink(rollback_target, current_link_path(context.data_dir)); !linked) return linked;

    UpdateState state = read_update_state(context.data_dir);
    state.current = rollback_target.string();
    state.previous = active ? std::optional(active->string()) : std::nullopt;
    state.updated_at = unix_now_secs();
    if (auto written = write_update_state(context.data_dir, state); !written)
        return fail("Could not write update state: " + written.error().message);

    blank_line(context);
    say(context, "Rollback complete.", style::kGreen);
    if (context.daemon.is_running()) {
        say(context, "Restarting LumenFold daemon...");
        // Flushing makes the message appear before the restart, which may take a while.
        context.out->flush();
        context.daemon.restart();
        if (context.daemon.is_running()) say(context, "LumenFold daemon restarted.", style::kGreen);
        else say(context, "Update installed, but the daemon did not restart.", style::kRed);
    } else {
        say(context, "Restart LumenFold to use the new version.", style::kYellow);
    }
    return {};
}

}  // namespace lumenfold::update
