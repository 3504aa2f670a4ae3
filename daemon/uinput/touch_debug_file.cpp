#include "daemon/uinput/touch_debug_file.h"

#include <cstdlib>
#include <system_error>

#include "common/files/overwrite_file.h"
#include "common/session/user_files.h"

namespace lumenfold::uinput {

// Only the variable's presence matters; any value, even an empty one, turns debugging on.
bool touch_debug_enabled() { return std::getenv(kTouchDebugVariable) != nullptr; }

void append_touch_debug_line(const std::filesystem::path& home, std::string_view line) {
    const std::filesystem::path directory = home / ".config" / "lumenfold";
    (void)session::as_owner_of_tree(directory, [&] {
        std::error_code ignored;
        std::filesystem::create_directories(directory, ignored);
        return files::write_file_contents(directory / "touch_debug.txt", line, files::WriteOptions{.append = true});
    });
}

}  // namespace lumenfold::uinput
