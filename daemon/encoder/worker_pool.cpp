/*
 * Runs one data-parallel loop at a time on the caller plus background threads. run publishes a Job
 * under mutex_ with the next generation and wakes the workers. Each participant then claims piece
 * indices from next_piece_ by compare-exchange and counts finished pieces in done_pieces_, on
 * which run waits. The generation in the top 32 bits of next_piece_ stops a worker holding an
 * older Job from claiming pieces of a newer one. The destructor sets stopping_ and joins every
 * worker.
 */
#include "daemon/encoder/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace lumenfold::encoder {
namespace {

// A few pieces per participant keep everyone busy when one of them is slowed down by other load.
constexpr size_t kPiecesPerParticipant = 4;

}  // namespace

// Starts participants - 1 threads, since the caller is the remaining participant. If a thread
// cannot be created, the pool keeps the ones already started.
WorkerPool::WorkerPool(unsigned participants) {
    if (participants == 0) participants = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < participants; ++i) {
        try {
            workers_.emplace_back([this] { worker_loop(); });
        } catch (const std::system_error&) {
            break;  // fewer threads only make the loops slower
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void WorkerPool::run(size_t count, RangeFunction function, void* context) {
    if (count == 0) return;
    if (workers_.empty()) {
        function(context, 0, count);
        return;
    }
    std::lock_guard serial(submit_mutex_);
    Job job;
    {
        std::lock_guard lock(mutex_);
        job.function = function;
        job.context = context;
        job.count = count;
        // Example: count 100 on 4 participants gives min(100, 16) = 16 pieces of ceil(100/16) = 7
        // items; recounting gives ceil(100/7) = 15 pieces, so none is empty.
        job.pieces = std::min(count, participants() * kPiecesPerParticipant);
        job.piece = (count + job.pieces - 1) / job.pieces;
        job.pieces = (count + job.piece - 1) / job.piece;
        job.generation = job_.generation + 1;
        done_pieces_.store(0, std::memory_order_relaxed);
        // Storing the new generation with index 0 resets the claim counter. done_pieces_ is zeroed
        // before it, so a claim of this generation never meets a stale count.
        next_piece_.store(static_cast<uint64_t>(job.generation) << 32, std::memory_order_release);
        job_ = job;
    }
    wake_.notify_all();
    take_pieces(job);
    // Reloads after each wait, because a wait can return on an intermediate count before all
    // pieces are done.
    for (size_t done = done_pieces_.load(std::memory_order_acquire); done < job.pieces;
         done = done_pieces_.load(std::memory_order_acquire)) {
        done_pieces_.wait(done, std::memory_order_acquire);
    }
}

void WorkerPool::take_pieces(const Job& job) {
    const uint64_t tag = static_cast<uint64_t>(job.generation) << 32;
    uint64_t next = next_piece_.load(std::memory_order_acquire);
    for (;;) {
        // Stops when the counter carries another generation or every piece of this one is claimed.
        if ((next & ~uint64_t{0xFFFFFFFF}) != tag || (next & 0xFFFFFFFF) >= job.pieces) return;
        if (!next_piece_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) continue;
        const size_t begin = static_cast<size_t>(next & 0xFFFFFFFF) * job.piece;
        job.function(job.context, begin, std::min(job.count, begin + job.piece));
        // Only the participant finishing the last piece wakes run.
        if (done_pieces_.fetch_add(1, std::memory_order_acq_rel) + 1 == job.pieces) done_pieces_.notify_all();
        next = next_piece_.load(std::memory_order_acquire);
    }
}

void WorkerPool::worker_loop() {
    uint32_t seen = 0;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // Wakes on stop or on a generation this worker has not seen, so a finished job is
            // never joined twice.
            wake_.wait(lock, [&] { return stopping_ || job_.generation != seen; });
            if (stopping_) return;
            job = job_;
            seen = job.generation;
        }
        take_pieces(job);
    }
}

WorkerPool& conversion_pool() {
    static WorkerPool pool;
    return pool;
}

}  // namespace lumenfold::encoder
