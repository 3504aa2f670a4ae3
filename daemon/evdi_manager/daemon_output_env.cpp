/*
 * Binds the shipped output environment to a callback that writes each KDE touch measurement into
 * the process-wide touch mapping values.
 */
#include "daemon/evdi_manager/daemon_output_env.h"

#include "daemon/touch_mapping/input_state.h"

namespace lumenfold::evdi_manager {

void store_touch_mapping(const output::TouchMapping& mapping) {
    touch_mapping::TOUCH_OFFSET_X.store(mapping.offset_x);
    touch_mapping::TOUCH_OFFSET_Y.store(mapping.offset_y);
    touch_mapping::TOUCH_DESKTOP_W.store(mapping.desktop_width);
    touch_mapping::TOUCH_DESKTOP_H.store(mapping.desktop_height);
}

// Builds a new environment on each call; every output thread started in desktop_link gets its own.
output::OutputEnv daemon_output_env() { return output::shipped_output_env(store_touch_mapping); }

}  // namespace lumenfold::evdi_manager
