#pragma once
// The daemon's asynchronous runtime: one io_context served by a few worker threads.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

#include "common/result.h"

namespace lumenfold::core {

class Runtime {
public:
    // One worker per logical processor, at least two, so a blocking step never stalls the rest.
    static unsigned default_worker_count();
    // Also raises the process's soft limit on open descriptors to its hard limit.
    static Result<std::unique_ptr<Runtime>> build(unsigned workers = default_worker_count());

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs `task` on a strand of the runtime and blocks until it returns; then stops the
    // runtime, which drops every task still running (detached background tasks included).
    // An exception escaping the task is reported on standard error and gives exit status 1.
    int block_on(asio::awaitable<int> task);

private:
    Runtime() = default;
    void stop();

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::vector<std::thread> workers_;
};

// A new strand on the io_context behind `executor` (never a strand inside a strand), for a task
// that must not run concurrently with itself.
asio::any_io_executor new_strand(const asio::any_io_executor& executor);

}  // namespace lumenfold::core
