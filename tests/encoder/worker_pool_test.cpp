/*
 * Tests WorkerPool::for_each_range, which is handed a count and a callable taking half-open
 * [begin, end) index ranges. Visits counts each index with an atomic so that ranges run on
 * different threads can record visits at once, and the tests pass only if every index was seen
 * exactly once.
 */
#include "daemon/encoder/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lumenfold::encoder {
namespace {

// Counts how often each index was visited.
struct Visits {
    std::vector<std::atomic<int>> counts;
    explicit Visits(size_t n) : counts(n) {}
    void operator()(size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) counts[i].fetch_add(1);
    }
    // For a count of zero the loop has nothing to check and returns true.
    bool each_once() const {
        for (const auto& c : counts) {
            if (c.load() != 1) return false;
        }
        return true;
    }
};

TEST(WorkerPool, EveryIndexRunsExactlyOnceForAnyCountAndSize) {
    for (unsigned participants : {1u, 2u, 5u}) {
        WorkerPool pool(participants);
        EXPECT_EQ(pool.participants(), participants);
        // The sizes cover zero, counts below the five participants (1, 3) and counts that do not
        // divide evenly (17).
        for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{17}, size_t{540}, size_t{1000}}) {
            Visits visits(count);
            pool.for_each_range(count, visits);
            EXPECT_TRUE(visits.each_once()) << participants << " participants, " << count << " indices";
        }
    }
}

// Loops submitted from several threads at once run one after another, each complete.
TEST(WorkerPool, LoopsFromSeveralCallersDoNotMix) {
    WorkerPool pool(3);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                // Sizes 64 to 113 change every round, so a mixed-up range would show as a miss or
                // a double visit.
                Visits visits(64 + round);
                pool.for_each_range(visits.counts.size(), visits);
                if (!visits.each_once()) failures.fetch_add(1);
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace lumenfold::encoder
