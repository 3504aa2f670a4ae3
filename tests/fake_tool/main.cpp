// A stand-in for any external program in tests. It lives at <root>/bin/<name> (a hard link or
// copy), appends its call to <root>/calls.jsonl and answers from <root>/responses/<name>.json.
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

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string name = self.filename().string();
    const fs::path root = self.parent_path().parent_path();

    json responses = json::array({json::object()});
    if (fs::exists(root / "responses" / (name + ".json"))) responses = json::parse(slurp(root / "responses" / (name + ".json")));

    // One lock serialises the call log and the per-program call counters.
    const int lock_fd = ::open((root / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock_fd, LOCK_EX);
    const fs::path counter = root / "counts" / name;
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
