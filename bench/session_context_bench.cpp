// What the 60-second context cache saves: a fresh context (a /proc scan of a few hundred processes,
// environ parsing, runtime-directory probes) against a cached copy.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/log/log.h"
#include "common/session/user_context.h"

namespace {

namespace fs = std::filesystem;
using namespace lumenfold::session;

// A /proc of `count` processes of this user, one of them the compositor, and an empty runtime dir.
class FixtureMachine {
public:
    explicit FixtureMachine(int count) {
        root_ = fs::temp_directory_path() / ("lumenfold-bench-" + std::to_string(::getpid()));
        for (int pid = 100; pid < 100 + count; ++pid) {
            const auto dir = root_ / "proc" / std::to_string(pid);
            fs::create_directories(dir);
            std::ofstream(dir / "comm") << (pid == 150 ? "kwin_wayland\n" : "bash\n");
            std::ofstream environ_file(dir / "environ", std::ios::binary);
            for (int i = 0; i < 60; ++i) environ_file << "VARIABLE_" << i << "=some value of medium length" << '\0';
            environ_file << "XDG_CURRENT_DESKTOP=KDE" << '\0' << "XDG_SESSION_TYPE=wayland" << '\0';
        }
        fs::create_directories(root_ / "run" / std::to_string(::geteuid()));
    }
    ~FixtureMachine() { fs::remove_all(root_); }

    SessionSources sources() const {
        SessionSources sources;
        sources.proc_dir = root_ / "proc";
        sources.run_user_dir = root_ / "run";
        sources.accounts = AccountDatabase::fixed({{"ana", root_, static_cast<std::uint32_t>(::geteuid()), 0}});
        return sources;
    }

private:
    fs::path root_;
};

void BM_ComputeUserContext(benchmark::State& state) {
    lumenfold::log::daemon().set_level(spdlog::level::warn);  // the info line per computation is not measured
    FixtureMachine machine(static_cast<int>(state.range(0)));
    const auto sources = machine.sources();
    for (auto _ : state) benchmark::DoNotOptimize(compute_user_context(sources));
}
BENCHMARK(BM_ComputeUserContext)->Arg(50)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_CachedUserContext(benchmark::State& state) {
    lumenfold::log::daemon().set_level(spdlog::level::warn);
    FixtureMachine machine(400);
    UserContextCache cache(machine.sources());
    benchmark::DoNotOptimize(cache.get());
    for (auto _ : state) benchmark::DoNotOptimize(cache.get());
}
BENCHMARK(BM_CachedUserContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
