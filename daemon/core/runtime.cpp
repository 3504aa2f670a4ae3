/*
 * Builds the daemon's io_context and its worker threads, runs the top-level task through block_on,
 * and tears everything down. stop is reached from both block_on and the destructor, so a second
 * call must do nothing.
 */
#include "daemon/core/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>

#include "daemon/core/open_file_limit.h"

namespace lumenfold::core {

// hardware_concurrency can report 0 when unknown, which also gives 2.
unsigned Runtime::default_worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }

Result<std::unique_ptr<Runtime>> Runtime::build(unsigned workers) {
    // Every connection, device and pipe of the daemon is served by this runtime. A limit that
    // cannot be raised leaves the old one, which the daemon can live with.
    (void)raise_open_file_limit();
    try {
        std::unique_ptr<Runtime> runtime(new Runtime());
        // A count of zero still starts one worker. Each thread keeps a pointer to context_, which
        // stays in place because the Runtime lives on the heap.
        for (unsigned i = 0; i < std::max(1u, workers); ++i) runtime->workers_.emplace_back([context = &runtime->context_] { context->run(); });
        return runtime;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    work_.reset();
    // Stopping makes run return even while tasks are pending. Clearing workers_ below turns a
    // later call into a no-op.
    context_.stop();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
}

int Runtime::block_on(asio::awaitable<int> task) {
    auto finished = asio::co_spawn(asio::make_strand(context_), std::move(task), asio::use_future);
    // Stays 1 when the task throws, since get rethrows that exception.
    int status = 1;
    try {
        status = finished.get();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
    }
    stop();
    return status;
}

asio::any_io_executor new_strand(const asio::any_io_executor& executor) {
    using ContextExecutor = asio::io_context::executor_type;
    // Unwraps an existing strand to its inner executor, so the new strand never nests inside
    // another.
    if (const auto* strand = executor.target<asio::strand<ContextExecutor>>()) return asio::make_strand(strand->get_inner_executor());
    if (const auto* plain = executor.target<ContextExecutor>()) return asio::make_strand(*plain);
    return asio::make_strand(executor);
}

}  // namespace lumenfold::core
