#pragma once
// One message line of the update commands, in the shell's colours.
#include <ostream>
#include <string>

#include "cli/update/terminal_style.h"
#include "cli/update/update_context.h"

namespace lumenfold::update {

inline void say(const UpdateContext& context, const std::string& text, const char* code = style::kBold) {
    *context.out << style::paint(code, text) << '\n';
}

inline void blank_line(const UpdateContext& context) { *context.out << '\n'; }

}  // namespace lumenfold::update
