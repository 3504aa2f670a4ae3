#pragma once
// Fake programs for tests. FakeTools makes a private bin/ folder the whole PATH; every program named
// there is a copy of the fake_tool binary, which appends its call (argument list and the chosen
// environment variables) to a log and replays scripted output. A real system program is reachable
// only when the test names it (use_real), so a program the test forgot is missing, never the real one.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lumenfold::testing {

struct FakeResponse {
    std::string stdout_text;
    std::string stderr_text;
    int exit_code = 0;
    int sleep_ms = 0;  // delay before answering
};

struct FakeCall {
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // only the recorded names that were set
    std::string stdin_text;
    std::string cwd;
    unsigned uid = 0;  // the account the program ran as
    unsigned gid = 0;
};

// One answer of a program whose real answer depends on its arguments: the calls whose argument
// list (joined by single blanks) contains a match of `pattern` (POSIX extended regular expression)
// get `responses`, the n-th such call responses[n], later calls the last one.
struct ArgumentRule {
    std::string pattern;
    std::vector<FakeResponse> responses;
};

class FakeTools {
public:
    // `recorded_env`: environment variables each call records (when set).
    explicit FakeTools(std::vector<std::string> recorded_env = {});
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // Every call answers with `response`.
    void add(const std::string& program, FakeResponse response = {});
    // The n-th call answers with responses[n]; calls past the end repeat the last one.
    void add_sequence(const std::string& program, std::vector<FakeResponse> responses);
    // The first rule whose pattern matches answers; a call no rule matches gets `otherwise`
    // (by default a failure that names the arguments, so a call the test did not expect shows).
    void add_by_arguments(const std::string& program, std::vector<ArgumentRule> rules,
                          FakeResponse otherwise = {.stderr_text = "fake: no answer for these arguments\n", .exit_code = 64});
    // A hand-written /bin/sh script, for behaviour the table form cannot express. The commands it
    // runs are looked up on the same PATH: real ones must be named with use_real.
    void add_script(const std::string& program, const std::string& body);
    // Puts the real `program` from the system's program folders on PATH next to the fakes.
    void use_real(const std::string& program);

    std::vector<FakeCall> calls() const;                            // all calls, in order
    std::vector<FakeCall> calls(const std::string& program) const;  // calls of one program
    // Each call as "program arg1 arg2 ...", handy for comparing whole schedules.
    std::vector<std::string> call_lines() const;
    std::vector<std::string> call_lines(const std::string& program) const;  // the calls of one program
    void clear_calls();
    // Lets programs that run under other accounts than this process's reach the fakes and record
    // their calls (the folders and the answers so far become world-readable, the logs
    // world-writable).
    void open_to_all_accounts();

    const std::filesystem::path& bin_dir() const { return bin_; }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    void install_fake(const std::string& program);

    TempDir dir_;
    std::filesystem::path bin_;
    std::optional<std::string> saved_path_;
};

}  // namespace lumenfold::testing
