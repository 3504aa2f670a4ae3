/*
 * Builds a temporary folder whose bin directory replaces PATH, so programs run by name find only
 * the fakes, scripts and links placed there. Each fake is the shared LUMENFOLD_FAKE_TOOL_BINARY
 * installed under a program's name, with its answers in responses/<program>.json. The calls it
 * makes are read back from calls.jsonl. The destructor restores the PATH found at construction.
 */
#include "tests/support/fake_tools.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace lumenfold::testing {
namespace fs = std::filesystem;
using nlohmann::json;

FakeTools::FakeTools(std::vector<std::string> recorded_env) : bin_(dir_.path() / "bin") {
    fs::create_directories(bin_);
    fs::create_directories(dir_.path() / "responses");
    std::string names;
    // Each name ends with a newline, so an empty list gives an empty file.
    for (const auto& name : recorded_env) names += name + "\n";
    write_file(dir_.path() / "recorded_env.txt", names);
    // If PATH was unset, saved_path_ stays empty and the destructor unsets PATH rather than
    // setting it.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", bin_.c_str(), 1);
}

FakeTools::~FakeTools() {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    else ::unsetenv("PATH");
}

void FakeTools::add(const std::string& program, FakeResponse response) { add_sequence(program, {std::move(response)}); }

namespace {

json response_list(const std::vector<FakeResponse>& responses) {
    json list = json::array();
    for (const auto& r : responses)
        list.push_back({{"stdout", r.stdout_text}, {"stderr", r.stderr_text}, {"exit", r.exit_code}, {"sleep_ms", r.sleep_ms}});
    return list;
}

// Where the real programs of the system live, whatever PATH the test process was given.
constexpr const char* kSystemProgramFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"};

}  // namespace

void FakeTools::add_sequence(const std::string& program, std::vector<FakeResponse> responses) {
    // add_sequence and add_by_arguments write the same file name, so the last configuration for a
    // program replaces the earlier one.
    write_file(dir_.path() / "responses" / (program + ".json"), response_list(responses).dump());
    install_fake(program);
}

void FakeTools::add_by_arguments(const std::string& program, std::vector<ArgumentRule> rules, FakeResponse otherwise) {
    // The fallback is stored as a one-element list, the same shape as a sequence.
    json answer = {{"rules", json::array()}, {"otherwise", response_list({otherwise})}};
    for (const auto& rule : rules) answer["rules"].push_back({{"pattern", rule.pattern}, {"responses", response_list(rule.responses)}});
    write_file(dir_.path() / "responses" / (program + ".json"), answer.dump());
    install_fake(program);
}

void FakeTools::install_fake(const std::string& program) {
    const fs::path target = bin_ / program;
    std::error_code error;
    // create_hard_link fails when the target exists, so any earlier fake, script or use_real link
    // is removed first; an error from remove is ignored.
    fs::remove(target, error);
    fs::create_hard_link(LUMENFOLD_FAKE_TOOL_BINARY, target, error);
    // If the hard link fails (for example across file systems), the binary is copied; a failing
    // copy throws.
    if (error) fs::copy_file(LUMENFOLD_FAKE_TOOL_BINARY, target, fs::copy_options::overwrite_existing);
}

void FakeTools::use_real(const std::string& program) {
    for (const char* folder : kSystemProgramFolders) {
        const fs::path real = fs::path(folder) / program;
        // Folders are tried in list order, so an executable in /usr/local/sbin wins over one of
        // the same name in /bin.
        if (::access(real.c_str(), X_OK) != 0) continue;
        std::error_code error;
        fs::remove(bin_ / program, error);
        fs::create_symlink(real, bin_ / program);
        return;
    }
    throw std::runtime_error("no real program named " + program + " on this system");
}

void FakeTools::add_script(const std::string& program, const std::string& body) {
    const fs::path target = bin_ / program;
    std::error_code error;
    fs::remove(target, error);
    write_file(target, "#!/bin/sh\n" + body + "\n");
    // The result is owner rwx and group r-x with nothing for others; it has to be executable to
    // run as a program.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<FakeCall> FakeTools::calls() const {
    std::vector<FakeCall> out;
    std::istringstream log(read_file(dir_.path() / "calls.jsonl"));
    for (std::string line; std::getline(log, line);) {
        if (line.empty()) continue;
        // A malformed line or a missing program, args or env makes this throw; cwd, stdin, uid and
        // gid default to empty or 0.
        const json call = json::parse(line);
        FakeCall parsed;
        parsed.program = call.at("program");
        parsed.args = call.at("args").get<std::vector<std::string>>();
        parsed.env = call.at("env").get<std::map<std::string, std::string>>();
        parsed.cwd = call.value("cwd", "");
        parsed.stdin_text = call.value("stdin", "");
        parsed.uid = call.value("uid", 0u);
        parsed.gid = call.value("gid", 0u);
        out.push_back(std::move(parsed));
    }
    return out;
}

std::vector<FakeCall> FakeTools::calls(const std::string& program) const {
    std::vector<FakeCall> out;
    for (auto& call : calls())
        if (call.program == program) out.push_back(std::move(call));
    return out;
}

std::vector<std::string> FakeTools::call_lines() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
        std::string line = call.program;
        for (const auto& arg : call.args) line += " " + arg;
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> FakeTools::call_lines(const std::string& program) const {
    std::vector<std::string> out;
    for (const auto& line : call_lines())
        if (line == program || line.starts_with(program + " ")) out.push_back(line);
    return out;
}

void FakeTools::clear_calls() {
    std::error_code ignored;
    fs::remove(dir_.path() / "calls.jsonl", ignored);
    fs::remove_all(dir_.path() / "counts", ignored);
}

void FakeTools::open_to_all_accounts() {
    constexpr auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec;
    // Directories get mode 755 so programs run under other accounts can reach the fakes and their
    // responses.
    for (const fs::path& dir : {dir_.path(), bin_, dir_.path() / "responses"}) fs::permissions(dir, readable);
    constexpr auto read_only = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(dir_.path() / "recorded_env.txt", read_only);
    for (const auto& entry : fs::directory_iterator(dir_.path() / "responses")) fs::permissions(entry.path(), read_only);
    fs::create_directories(dir_.path() / "counts");
    // The counts folder is made writable by every account.
    fs::permissions(dir_.path() / "counts", fs::perms::all);
    for (const char* name : {"calls.jsonl", "lock"}) {
        // Append mode creates the file if it is missing without truncating an existing log; it is
        // then made writable by every account.
        std::ofstream(dir_.path() / name, std::ios::app).close();
        fs::permissions(dir_.path() / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    }
}

}  // namespace lumenfold::testing
