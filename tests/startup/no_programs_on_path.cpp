// Linked into every test program: PATH starts as a folder that does not exist, so code under test
// that runs a program by name reaches neither the machine's real program nor a stray one in the
// working folder. Tests put their fakes on PATH (FakeTools) and name the real programs they need
// (FakeTools::use_real).
#include <cstdlib>

namespace {

// Debian keeps "/nonexistent" absent (the home of system accounts that have none).
[[maybe_unused]] const bool kPathCleared = ::setenv("PATH", "/nonexistent", 1) == 0;

}  // namespace
