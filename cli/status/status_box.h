#pragma once
// The tablet outline of the "status" display.
#include <string>
#include <vector>

namespace lumenfold::cli {

// Width of the outline in characters for a resolution text like "1920x1200" (28 when unparsable).
int tablet_outline_width(const std::string& resolution);

// The 13 rows of the outline, each padded with blanks to 30 columns, without colour codes.
std::vector<std::string> tablet_outline_rows(int width);

}  // namespace lumenfold::cli
