#pragma once
// Background loops of the daemon run their steps on the blocking pool. A test that stops its
// runtime waits here until no step is running any more before it looks at the results or lets
// the fixtures a step uses go.
namespace lumenfold::testing {

// Returns once every job that ran on the blocking pool when it was called has finished.
void wait_for_blocking_pool_idle();

}  // namespace lumenfold::testing
