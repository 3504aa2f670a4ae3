#pragma once
// "rollback": swap the "current" and "previous" images.
#include "cli/update/update_context.h"
#include "common/result.h"

namespace lumenfold::update {

// Switches to the previous image and restarts a running daemon; a second rollback returns to the
// newer image. The state's version is left as it is.
Result<void> handle_rollback(const UpdateContext& context);

}  // namespace lumenfold::update
