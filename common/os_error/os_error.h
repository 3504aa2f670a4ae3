#pragma once
// Operating-system errors (errno values) as readable text for error values and log lines.
#include <string>
#include <system_error>

namespace lumenfold {

// "Permission denied (os error 13, EACCES)": description, number and kind in one line.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// The errno of the last failed system call as an error code.
std::error_code last_os_error();

}  // namespace lumenfold
