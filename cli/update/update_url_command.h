#pragma once
// "update url [URL|keyword]": show, set or reset where the update manifest comes from.
#include <optional>
#include <string>

#include "cli/update/update_context.h"
#include "common/result.h"

namespace lumenfold::update {

Result<void> handle_update_url_command(const UpdateContext& context, const std::optional<std::string>& argument);

}  // namespace lumenfold::update
