#pragma once
// Whether a benchmark run ended in an error or was skipped. Google Benchmark 1.8 replaced the
// run's error_occurred flag with a skipped state (Debian 12 ships 1.7, Debian 13 1.9).
#include <benchmark/benchmark.h>

namespace lumenfold::bench {

template <typename Run>
bool run_did_not_complete(const Run& run) {
    if constexpr (requires { run.skipped; })
        return run.skipped != decltype(run.skipped){};
    else
        return run.error_occurred;
}

}  // namespace lumenfold::bench
