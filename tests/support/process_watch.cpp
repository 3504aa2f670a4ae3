/*
 * Reads the process ids a fake tool recorded, judges from /proc/<pid>/stat whether each one still
 * runs, and lets EndRecordedProcesses, on destruction, send SIGKILL to every recorded id still
 * running.
 */
#include "tests/support/process_watch.h"

#include <signal.h>

#include <string>

#include "common/text/text.h"
#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

std::vector<pid_t> recorded_pids(const std::filesystem::path& file) {
    std::vector<pid_t> pids;
    const std::string text = read_file(file);
    for (const auto word : text::words(text)) pids.push_back(static_cast<pid_t>(std::stol(std::string(word))));
    return pids;
}

bool process_gone(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The name in parentheses may hold spaces or ')', so the fields start after the last ')'; the
    // first field is the state letter.
    const std::string after_name = stat.substr(stat.rfind(')') + 1);  // the words point into it
    const auto fields = text::words(after_name);
    return !fields.empty() && fields[0] == "Z";
}

EndRecordedProcesses::~EndRecordedProcesses() {
    for (const pid_t pid : recorded_pids(file_))
        if (!process_gone(pid)) ::kill(pid, SIGKILL);
}

}  // namespace lumenfold::testing
