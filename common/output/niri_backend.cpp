#include "common/output/niri_backend.h"

#include "common/output/niri_config.h"
#include "common/output/output_env.h"
#include "common/output/output_state.h"
#include "common/output/primary_output.h"
#include "common/output/wlr_backend.h"

namespace lumenfold::output {

void configure_niri_output(const OutputEnv& env, const SetupRequest& request) {
    const auto primary = primary_output_name(env);
    std::string target = kVirtualConnector;
    // Mirror mode keeps the virtual output far away from the desktop the user works on.
    Position position{10000, 10000};
    if (request.mirror()) {
        target = primary;
    } else {
        const auto logical = logical_size_for_scale(request.width, request.height, request.scale);
        position = placement_position_for_logical_size(env, request.placement, logical.width, logical.height);
    }
    remove_legacy_generated_block(request.context.home);
    install_niri_output_file(request.context, niri_output_file_content(target, request.width, request.height, position.x,
                                                                       position.y, request.scale));
    // niri also answers the wlroots output-management protocol.
    configure_wlr_randr_output(env, request);
}

}  // namespace lumenfold::output
