// The sending side of a stream: packets with their length header, keepalives, the end of the
// packet channel, the congestion warning after five slow writes in a row, and the write limit
// that drops a client which stopped reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <deque>
#include <future>
#include <mutex>

#include "daemon/transport/wifi/packet_channel.h"
#include "daemon/transport/wifi/stream_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_connection.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace std::chrono_literals;
using testing::IoThread;
using ::testing::ElementsAre;

// Times each write as scripted: the first now() of a write gives a base time, the second the
// base plus the next scripted duration.
class ScriptedWriteClock final : public Clock {
public:
    void script(std::initializer_list<int> write_ms) {
        std::lock_guard lock(mutex_);
        for (int ms : write_ms) durations_.push_back(std::chrono::milliseconds(ms));
    }
    time_point now() const override {
        std::lock_guard lock(mutex_);
        if (calls_++ % 2 == 0) return base_;
        Clock::duration took = 1ms;
        if (!durations_.empty()) {
            took = durations_.front();
            durations_.pop_front();
        }
        base_ += took + 1s;
        return base_ - 1s;
    }
    void sleep_for(duration) override {}

private:
    mutable std::mutex mutex_;
    mutable std::deque<Clock::duration> durations_;
    mutable int calls_ = 0;
    mutable time_point base_{std::chrono::hours(1)};
};

class StreamWriterTest : public ::testing::Test {
protected:
    StreamStep step() {
        return asio::co_spawn(strand_, writer_.packet_step(packets_), asio::use_future).get();
    }

    IoThread io_;
    asio::strand<asio::io_context::executor_type> strand_ = io_.strand();
    testing::LoopbackConnection connection_ = testing::connect_loopback(strand_);
    PacketChannel packets_;
    ScriptedWriteClock clock_;
    int congestion_marks_ = 0;
    StreamWriter writer_{connection_.daemon_side, 25, [this] { ++congestion_marks_; }, clock_};
};

TEST_F(StreamWriterTest, PacketGoesOutWithItsLittleEndianLengthInOneFrame) {
    ASSERT_TRUE(packets_.try_send(Packet{0x00, 0x00, 0x00, 0x01, 0x65}));
    EXPECT_EQ(step(), StreamStep::carry_on);
    auto bytes = connection_.client.read_exact(9, 2s);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_THAT(*bytes, ElementsAre(0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x65));
}

TEST_F(StreamWriterTest, NoPacketWithinFiftyMillisecondsSendsAKeepalive) {
    EXPECT_EQ(step(), StreamStep::carry_on);
    auto bytes = connection_.client.read_exact(4, 2s);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_THAT(*bytes, ElementsAre(0, 0, 0, 0));
}

// The writer waits on the strand; the packet is sent by a handler queued behind the start of
// its wait, so it arrives while the writer waits. With an hour before a keepalive, only the
// packet can end the wait.
TEST_F(StreamWriterTest, PacketSentDuringTheWaitWakesTheWriterAtOnce) {
    StreamWriter patient{connection_.daemon_side, 25, {}, clock_, std::chrono::hours(1)};
    auto stepped = asio::co_spawn(strand_, patient.packet_step(packets_), asio::use_future);
    asio::post(strand_, [this] { packets_.try_send(Packet{7, 7}); });
    ASSERT_EQ(stepped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stepped.get(), StreamStep::carry_on);
    auto bytes = connection_.client.read_exact(6, 2s);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_THAT(*bytes, ElementsAre(2, 0, 0, 0, 7, 7));  // the packet, not a keepalive first
}

TEST_F(StreamWriterTest, ClosedPacketChannelEndsTheStreamAfterTheQueuedPackets) {
    testing::LogCapture logs;
    ASSERT_TRUE(packets_.try_send(Packet{1}));
    packets_.close_sender();
    EXPECT_EQ(step(), StreamStep::carry_on);
    EXPECT_EQ(step(), StreamStep::end_stream);
    EXPECT_TRUE(logs.contains("NAL channel closed, shutting down TCP stream handler."));
}

TEST_F(StreamWriterTest, WriteErrorEndsTheStream) {
    testing::LogCapture logs;
    connection_.client.close();
    // A closed peer surfaces as a reset on one of the next writes.
    StreamStep last = StreamStep::carry_on;
    for (int i = 0; i < 50 && last == StreamStep::carry_on; ++i) {
        packets_.try_send(Packet(64 * 1024, 0xAB));
        last = step();
    }
    EXPECT_EQ(last, StreamStep::end_stream);
    EXPECT_GT(logs.count_containing("TCP write error: "), 0);
}

TEST_F(StreamWriterTest, FourSlowWritesThenAFastOneResetTheCount) {
    clock_.script({30, 30, 30, 30, 10, 30});
    for (int i = 0; i < 6; ++i) {
        packets_.try_send(Packet{1});
        ASSERT_EQ(step(), StreamStep::carry_on);
    }
    EXPECT_EQ(writer_.slow_writes(), 1u);
    EXPECT_FALSE(writer_.congestion_warned());
    EXPECT_EQ(congestion_marks_, 0);
}

TEST_F(StreamWriterTest, FiveSlowWritesInARowWarnTheClientOncePerConnection) {
    testing::LogCapture logs;
    clock_.script({26, 26, 26, 26, 26, 26, 26, 25});
    for (int i = 0; i < 8; ++i) {
        packets_.try_send(Packet{static_cast<std::uint8_t>(i + 1)});
        ASSERT_EQ(step(), StreamStep::carry_on);
    }
    EXPECT_TRUE(writer_.congestion_warned());
    EXPECT_EQ(congestion_marks_, 1);
    EXPECT_EQ(writer_.slow_writes(), 0u);  // exactly the threshold is not slow
    EXPECT_TRUE(logs.contains("TCP write is slow (26ms), network might be congested."));

    // Five packets, the warning, three packets.
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 8; ++i) {
        expected.insert(expected.end(), {1, 0, 0, 0, static_cast<std::uint8_t>(i + 1)});
        if (i == 4) expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFE, 0x01});
    }
    auto bytes = connection_.client.read_exact(expected.size(), 2s);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, expected);
}

TEST(StreamWriteLimit, IsFourTimesTheLatencyThresholdButAtLeastTwoSeconds) {
    const std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> cases = {
        {0, 2000ms}, {25, 2000ms}, {500, 2000ms}, {501, 2004ms}, {5000, 20000ms}, {UINT64_MAX, 4 * 86'400'000ms}};
    for (const auto& [threshold, limit] : cases) EXPECT_EQ(stream_write_limit(threshold), limit) << threshold;
}

// A sleeping tablet: its window is closed (a tiny receive buffer it never reads), so writes stop
// completing. The write that waits for the whole limit ends the stream.
TEST(StreamWriterStall, ClientThatStopsReadingIsDroppedAtTheWriteLimit) {
    testing::LogCapture logs;
    IoThread io;
    auto strand = io.strand();
    auto connection = testing::connect_loopback(strand, 1024);
    PacketChannel packets;
    StreamWriter writer(connection.daemon_side, 1, {});
    ASSERT_EQ(writer.write_limit(), 2000ms);

    StreamStep last = StreamStep::carry_on;
    std::chrono::steady_clock::duration last_took{};
    // 400 packets of 64 KiB are far more than the socket buffers hold.
    for (int i = 0; i < 400 && last == StreamStep::carry_on; ++i) {
        ASSERT_TRUE(packets.try_send(Packet(64 * 1024, 0x5A)));
        const auto started = std::chrono::steady_clock::now();
        last = asio::co_spawn(strand, writer.packet_step(packets), asio::use_future).get();
        last_took = std::chrono::steady_clock::now() - started;
    }
    EXPECT_EQ(last, StreamStep::end_stream);
    EXPECT_GE(last_took, 2000ms);  // it waited for the client as long as allowed ...
    EXPECT_LE(last_took, 20s);     // ... and not for ever
    EXPECT_TRUE(logs.contains("Client has not taken the stream for 2000ms (it stopped reading); dropping it."));
    EXPECT_EQ(logs.count_containing("TCP write error"), 0);
}

TEST(PacketChannel, RefusesPacketsWhenFullOrWhenTheReceiverHasGone) {
    PacketChannel packets(2);
    EXPECT_TRUE(packets.try_send(Packet{1}));
    EXPECT_TRUE(packets.has_room());
    EXPECT_TRUE(packets.try_send(Packet{2}));
    EXPECT_FALSE(packets.has_room());
    EXPECT_FALSE(packets.try_send(Packet{3}));
    EXPECT_EQ(packets.discard_queued(), 2u);
    EXPECT_TRUE(packets.has_room());
    packets.close_receiver();
    EXPECT_FALSE(packets.has_room());
    EXPECT_FALSE(packets.try_send(Packet{4}));
}

// The receiver's wait has no useful time limit here: only the sender's wake-up can end it. One
// waiter serves many waits in a row, and may go while its watch is still pending.
TEST(PacketChannel, SenderWakesTheWaitingReceiverEveryTime) {
    IoThread io;
    auto strand = io.strand();
    PacketChannel packets;
    auto waiter = std::make_unique<PacketWaiter>(packets, strand);
    for (std::uint8_t round = 1; round <= 50; ++round) {
        auto received = asio::co_spawn(strand, packets.receive_for(std::chrono::hours(1), *waiter), asio::use_future);
        ASSERT_TRUE(testing::eventually([&] { return packets.receiver_waiting(); })) << "round " << int(round);
        ASSERT_TRUE(packets.try_send(Packet{round}));
        ASSERT_EQ(received.wait_for(10s), std::future_status::ready) << "the receiver slept through round " << int(round);
        const auto outcome = received.get();
        ASSERT_EQ(outcome.outcome, PacketChannel::Outcome::packet);
        EXPECT_EQ(outcome.packet, Packet{round});
    }
    // A wait for the end of the stream, woken by the sender closing.
    auto closed = asio::co_spawn(strand, packets.receive_for(std::chrono::hours(1), *waiter), asio::use_future);
    ASSERT_TRUE(testing::eventually([&] { return packets.receiver_waiting(); }));
    packets.close_sender();
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(closed.get().outcome, PacketChannel::Outcome::closed);
    asio::post(strand, asio::use_future([&] { waiter.reset(); })).get();
}

}  // namespace
}  // namespace lumenfold::transport::wifi
