// A stand-in for any external program in tests. It lives at <root>/bin/<name> (a hard link or
// copy), appends its call to <root>/calls.jsonl and answers from <root>/responses/<name>.json:
// either a list of answers for the n-th call, or {"rules": [{"pattern", "responses"}...],
// "otherwise": [...]} when the answer depends on the arguments.
#include <regex.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Whether POSIX extended regular expression `pattern` matches somewhere in `text` (an invalid
// pattern matches nothing). std::regex is avoided: GCC 12 warns inside it at -O2.
bool matches(const std::string& pattern, const std::string& text) {
    regex_t compiled;
    if (::regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool found = ::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    ::regfree(&compiled);
    return found;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string name = self.filename().string();
    const fs::path root = self.parent_path().parent_path();

    std::string joined_args;
    for (int i = 1; i < argc; ++i) joined_args += (i > 1 ? " " : "") + std::string(argv[i]);

    // The answers: one list for every call, or lists chosen by the first matching argument rule
    // (each rule counts its own calls).
    json responses = json::array({json::object()});
    std::string counter_name = name;
    if (fs::exists(root / "responses" / (name + ".json"))) responses = json::parse(slurp(root / "responses" / (name + ".json")));
    if (responses.is_object()) {
        const json rules = responses.at("rules");
        responses = responses.at("otherwise");
        counter_name += ".otherwise";
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (!matches(rules[i].at("pattern").get<std::string>(), joined_args)) continue;
            responses = rules[i].at("responses");
            counter_name = name + ".rule" + std::to_string(i);
            break;
        }
    }

    // One lock serialises the call log and the per-program call counters.
    const int lock_fd = ::open((root / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock_fd, LOCK_EX);
    const fs::path counter = root / "counts" / counter_name;
    std::size_t index = 0;
    if (fs::exists(counter)) index = std::stoul(slurp(counter));
    fs::create_directories(counter.parent_path());
    std::ofstream(counter, std::ios::trunc) << (index + 1);
    const json& response = responses.at(std::min(index, responses.size() - 1));

    json call;
    call["program"] = name;
    call["args"] = json::array();
    for (int i = 1; i < argc; ++i) call["args"].push_back(argv[i]);
    call["env"] = json::object();
    std::istringstream names(slurp(root / "recorded_env.txt"));
    for (std::string var; std::getline(names, var);)
        if (const char* value = std::getenv(var.c_str()); value && !var.empty()) call["env"][var] = value;
    call["cwd"] = fs::current_path().string();
    call["uid"] = ::getuid();
    call["gid"] = ::getgid();
    if (response.value("read_stdin", false)) call["stdin"] = std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ofstream(root / "calls.jsonl", std::ios::app) << call.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    ::flock(lock_fd, LOCK_UN);
    ::close(lock_fd);

    if (int ms = response.value("sleep_ms", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::cout << response.value("stdout", std::string());
    std::cerr << response.value("stderr", std::string());
    return response.value("exit", 0);
}
