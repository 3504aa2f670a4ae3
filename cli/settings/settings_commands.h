#pragma once
// The settings commands: each takes the argument text after its command words (absent when the
// command was typed bare) and prints its own results.
#include <optional>
#include <string>

#include "cli/shell/shell_env.h"

namespace lumenfold::cli {

using Arguments = std::optional<std::string>;

void client_width_command(const ShellEnv& env, const Arguments& args);
void client_hz_command(const ShellEnv& env, const Arguments& args);
void client_scale_command(const ShellEnv& env, const Arguments& args);
void client_latency_command(const ShellEnv& env, const Arguments& args);
void client_quality_command(const ShellEnv& env, const Arguments& args);
void client_preset_command(const ShellEnv& env);
void client_display_mode_command(const ShellEnv& env, const std::string& mode);  // "extend" / "mirror"
void codec_command(const ShellEnv& env, const Arguments& args);
void encoder_mode_command(const ShellEnv& env, const Arguments& args);

}  // namespace lumenfold::cli
