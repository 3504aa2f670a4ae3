#pragma once
// "update check" and "update": offer, fetch, verify and switch to a newer daemon image.
#include "cli/update/update_context.h"
#include "common/result.h"

namespace lumenfold::update {

// Prints where the manifest comes from and whether it offers a newer version.
Result<void> handle_update_check(const UpdateContext& context);

// Installs the offered version when it is newer. Every failure before the link switch leaves the
// installation as it was; a daemon that does not come back after the switch is rolled back.
Result<void> handle_update_install(const UpdateContext& context);

// Restarts a running daemon so it runs the new image. False only when it was running and did
// not come back.
bool restart_after_update_if_running(const UpdateContext& context);

}  // namespace lumenfold::update
