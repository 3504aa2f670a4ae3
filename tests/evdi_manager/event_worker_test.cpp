#include "daemon/evdi_manager/event_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/sync/bounded_channel.h"
#include "tests/support/loopback_connection.h"

namespace lumenfold::evdi_manager {
namespace {

using namespace std::chrono_literals;

// A pipe standing in for libevdi's event descriptor.
struct Pipe {
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    }
    ~Pipe() {
        close_write();
        if (fds[0] >= 0) ::close(fds[0]);
    }
    void signal() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
    void close_write() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// The worker's dispatch reads the descriptor and queues what it read, as libevdi's callbacks do.
TEST(EventWorker, DispatchesEachReadinessAndReportsItsEnd) {
    Pipe pipe;
    auto [events_in, events_out] = sync::make_channel<int>(16);
    std::atomic<int> exits{0};
    int dispatched = 0;
    {
        EventWorker worker(
            pipe.fds[0],
            [&] {
                char byte;
                while (::read(pipe.fds[0], &byte, 1) == 1) events_in.send(++dispatched);
            },
            [&] {
                events_in.reset();
                ++exits;
            },
            20ms);
        for (int i = 0; i < 3; ++i) {
            pipe.signal();
            int value = 0;
            ASSERT_EQ(events_out.receive_for(value, 5s), sync::ReceiveStatus::received);
            EXPECT_EQ(value, i + 1);
        }
        // The descriptor hangs up (the device went away): the worker ends by itself and the queue closes.
        pipe.close_write();
        int value = 0;
        EXPECT_EQ(events_out.receive_for(value, 5s), sync::ReceiveStatus::closed);
    }
    EXPECT_EQ(exits.load(), 1);
}

TEST(EventWorker, StopEndsAnIdleWorkerWithinAboutOnePollInterval) {
    Pipe pipe;
    std::atomic<int> exits{0};
    std::promise<void> dispatched;
    EventWorker worker(
        pipe.fds[0],
        [&] {
            char byte;
            if (::read(pipe.fds[0], &byte, 1) == 1) dispatched.set_value();
        },
        [&] { ++exits; }, 30ms);
    // One dispatch shows the worker running its loop; it then goes back to waiting on the descriptor.
    pipe.signal();
    ASSERT_EQ(dispatched.get_future().wait_for(10s), std::future_status::ready);
    const auto start = std::chrono::steady_clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // generous: the poll interval is 30 ms
    EXPECT_EQ(exits.load(), 1);
    worker.stop();  // a second stop is harmless
    EXPECT_EQ(exits.load(), 1);
}

TEST(BoundedChannel, TrySendNeverWaitsAndKeepsARefusedItem) {
    auto [tx, rx] = sync::make_channel<std::vector<int>>(2);
    std::vector<int> item = {1};
    EXPECT_EQ(tx.try_send(item), sync::SendStatus::sent);
    item = {2};
    EXPECT_EQ(tx.try_send(item), sync::SendStatus::sent);
    item = {3, 3, 3};
    EXPECT_EQ(tx.try_send(item), sync::SendStatus::full);
    EXPECT_EQ(item, (std::vector<int>{3, 3, 3}));  // still the caller's

    std::vector<int> out;
    EXPECT_EQ(rx.try_receive(out), sync::ReceiveStatus::received);
    EXPECT_EQ(out, std::vector<int>{1});
    EXPECT_EQ(tx.try_send(item), sync::SendStatus::sent);
    EXPECT_EQ(rx.size(), 2u);

    rx.reset();  // the receiver is gone
    item = {4};
    EXPECT_EQ(tx.try_send(item), sync::SendStatus::closed);
    EXPECT_EQ(item, std::vector<int>{4});
    EXPECT_TRUE(tx.is_closed());
}

TEST(BoundedChannel, ReceiverDrainsQueuedItemsBeforeSeeingTheLastSenderGo) {
    auto [tx, rx] = sync::make_channel<int>(4);
    auto second = tx;  // copies are senders too
    tx.try_send(1);
    second.try_send(2);
    tx.reset();
    int value = 0;
    EXPECT_EQ(rx.receive_for(value, 10ms), sync::ReceiveStatus::received);
    EXPECT_EQ(rx.receive_for(value, 10ms), sync::ReceiveStatus::received);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(rx.receive_for(value, 10ms), sync::ReceiveStatus::empty);  // one sender left
    second.reset();
    EXPECT_EQ(rx.receive_for(value, 10ms), sync::ReceiveStatus::closed);
    EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(BoundedChannel, BlockingSendWaitsForRoomAndReceiveWaitsForItems) {
    auto [tx, rx] = sync::make_channel<int>(1);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 50; ++i) tx.send(i);
    });
    int expected = 0;
    while (auto value = rx.receive()) EXPECT_EQ(*value, expected++);
    producer.join();
    EXPECT_EQ(expected, 50);
}

// Whether thread `tid` of this process is asleep (state S in /proc: here, waiting for room).
bool thread_asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'S';
}

TEST(BoundedChannel, DroppingTheReceiverReleasesABlockedSender) {
    auto [tx, rx] = sync::make_channel<int>(1);
    tx.try_send(1);
    std::atomic<bool> result{true};
    std::atomic<pid_t> producer_tid{0};
    std::thread producer([&, tx = std::move(tx)]() mutable {
        producer_tid = ::gettid();
        result = tx.send(2);
    });
    // The producer's only wait is for room: once it sleeps, its send is blocked.
    ASSERT_TRUE(testing::eventually([&] { return producer_tid.load() != 0 && thread_asleep(producer_tid.load()); }, 10s));
    EXPECT_EQ(rx.size(), 1u);
    rx.reset();
    producer.join();
    EXPECT_FALSE(result.load());
}

}  // namespace
}  // namespace lumenfold::evdi_manager
