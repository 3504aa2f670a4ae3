/*
 * Turns the virtual output on with wlr-randr at the request's mode, position and scale. It retries
 * until the compositor accepts the change or the attempts run out.
 */
#include "common/output/wlr_backend.h"

#include <fmt/format.h>

#include "common/log/log.h"
#include "common/output/output_env.h"
#include "common/output/user_tool.h"
#include "common/text/text.h"

namespace lumenfold::output {

void configure_wlr_randr_output(const OutputEnv& env, const SetupRequest& request) {
    // The argument list is built once and reused for every attempt, e.g. --mode 1920x1080 --pos
    // -1920,0 --scale 1.000000.
    const Args args = {"--output", request.output_name, "--on", "--mode",
                       fmt::format("{}x{}", request.width, request.height), "--pos",
                       fmt::format("{},{}", request.position.x, request.position.y), "--scale", request.scale_text};
    for (int attempt = 1; attempt <= kWlrRandrAttempts; ++attempt) {
        auto result = run_user_tool("wlr-randr", args, wayland_env(request.context));
        if (ran_successfully(result)) {
            log::daemon().info("Configured output via wlr-randr (attempt {}).", attempt);
            return;
        }
        // A failure to start is logged as an error and a non-zero exit as a warning, but both lead
        // to another attempt.
        if (!result)
            log::daemon().error("Failed to execute wlr-randr (attempt {}/{}): {}", attempt, kWlrRandrAttempts,
                                result.error().message);
        else
            log::daemon().warn("wlr-randr command failed (attempt {}/{}): {}", attempt, kWlrRandrAttempts,
                               text::trimmed(result->stderr_text()));
        // The pause also follows the last attempt, before the final error line.
        env.sleep_ms(150);
    }
    log::daemon().error("Failed to configure output via wlr-randr after {} attempts.", kWlrRandrAttempts);
}

}  // namespace lumenfold::output
