// Feeds arbitrary bytes to the readers of /proc and /etc texts: a process's stat line and
// environ (the user's processes choose their command names and environments), /proc/stat and
// os-release. Nothing may crash; a command name of any bytes (blanks, parentheses) never moves
// the CPU time fields after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/proc/cpu_ticks.h"
#include "common/session/session_text.h"
#include "common/text/text.h"
#include "fuzz/fuzz_bytes.h"

using namespace lumenfold;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::FuzzBytes bytes(data, size);
    const std::uint64_t utime = bytes.take<std::uint32_t>();
    const std::uint64_t stime = bytes.take<std::uint32_t>();
    const std::string_view input(reinterpret_cast<const char*>(bytes.rest()), bytes.rest_size());

    (void)proc::parse_process_ticks(input);
    (void)proc::parse_total_ticks(input);

    // The reader sees one line; the kernel keeps any other byte of the name.
    std::string command(input);
    std::erase(command, '\n');
    const std::string stat_line = "4242 (" + command + ") S 1 2 3 4 5 6 7 8 9 10 " + std::to_string(utime) + " " +
                                  std::to_string(stime) + " 0 0 20 0 1 0 77";
    check(proc::parse_process_ticks(stat_line) == utime + stime);

    for (const auto& [name, value] : session::parse_environ(input)) {
        check(text::decode_lenient(name) == name && text::decode_lenient(value) == value);
        check(name.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
        check(text::trimmed(name) == name && text::trimmed(value) == value);
    }

    const std::string id = session::os_release_id(input);
    check(!id.empty() || input.find("ID=") != std::string_view::npos);
    check(id.find('\n') == std::string::npos);
    return 0;
}
