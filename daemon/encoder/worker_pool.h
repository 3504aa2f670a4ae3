#pragma once
// A fixed set of threads that run one data-parallel loop at a time. The calling thread takes part,
// so a pool of one participant runs everything on the caller. Running a loop allocates nothing.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenfold::encoder {

class WorkerPool {
public:
    using RangeFunction = void (*)(void* context, size_t begin, size_t end);

    // `participants` counts the caller; 0 means one per logical processor.
    explicit WorkerPool(unsigned participants = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned participants() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls function(context, begin, end) over [0, count) in pieces, on all participants, and
    // returns when every piece is done. Loops from several callers run one after another.
    void run(size_t count, RangeFunction function, void* context);

    // The same for a callable taking (begin, end).
    template <typename Body>
    void for_each_range(size_t count, Body& body) {
        run(count, [](void* ctx, size_t begin, size_t end) { (*static_cast<Body*>(ctx))(begin, end); }, &body);
    }

private:
    struct Job {
        RangeFunction function = nullptr;
        void* context = nullptr;
        size_t count = 0;
        size_t piece = 1;
        size_t pieces = 0;
        uint32_t generation = 0;
    };

    void worker_loop();
    // Takes pieces of `job` until none is left; a piece is claimed only while the job's generation
    // is current, so a late worker never runs a piece of a newer loop with an older job.
    void take_pieces(const Job& job);

    std::mutex submit_mutex_;  // one loop at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    Job job_;
    bool stopping_ = false;
    std::atomic<uint64_t> next_piece_{0};  // generation << 32 | next piece index
    std::atomic<size_t> done_pieces_{0};
    std::vector<std::thread> workers_;
};

// The process-wide pool of the colour conversion: one participant per logical processor.
WorkerPool& conversion_pool();

}  // namespace lumenfold::encoder
