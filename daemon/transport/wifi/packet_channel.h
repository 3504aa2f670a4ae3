#pragma once
// The packet channel of a session: encoded packets from the encoding thread to the stream loop.
// At most two packets wait: the encoding thread waits for room before it takes the next frame,
// so a client that cannot keep up gets fewer, current pictures instead of a growing queue, and
// no encoded packet is ever dropped (the decoder's chain of pictures stays whole). The stream
// loop waits for a packet with a time limit so that it can send keepalives. A wait that ends
// early never loses a packet: packets are only taken by the receiver itself, under the lock.
// Packet buffers go back to the channel after they are written and are reused, and once the
// first packets have gone nothing on either side allocates per packet: the queue is a fixed
// ring, and the sender wakes a waiting receiver through an eventfd (a post from the encoding
// thread, which asio does not know, would allocate every time).
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumenfold::transport::wifi {

using Packet = std::vector<std::uint8_t>;

class PacketWaiter;

class PacketChannel {
public:
    static constexpr std::size_t kCapacity = 2;

    explicit PacketChannel(std::size_t capacity = kCapacity);
    ~PacketChannel();
    PacketChannel(const PacketChannel&) = delete;
    PacketChannel& operator=(const PacketChannel&) = delete;

    // --- the encoding thread's side
    // A packet sent now would fit (the encoding thread is the only sender, so the room stays).
    bool has_room() const;
    enum class Room { available, receiver_gone, timed_out };
    // Waits at most `limit` until a packet sent now would fit.
    Room wait_for_room(std::chrono::milliseconds limit);
    // An empty buffer for the next packet: one given back after its write (memory kept), else new.
    Packet spare_buffer();
    // False when the channel is full or the receiver has gone; the packet is then dropped.
    bool try_send(Packet packet);
    // No packet will follow: a waiting receiver sees the channel closed once it is empty.
    void close_sender();

    // --- the stream loop's side
    enum class Outcome { packet, timed_out, closed };
    struct Received {
        Outcome outcome = Outcome::timed_out;
        Packet packet;  // for Outcome::packet
    };

    // Waits at most `limit` for the next packet, on the executor (strand) `waiter` was made on.
    asio::awaitable<Received> receive_for(std::chrono::milliseconds limit, PacketWaiter& waiter);
    // The same for a receiver that waits once: it makes a waiter of its own for the wait.
    asio::awaitable<Received> receive_for(std::chrono::milliseconds limit);
    // A written packet's buffer, for reuse by the encoding thread.
    void give_back(Packet packet);
    // Throws away everything queued (a reused session must not send old pictures first).
    std::size_t discard_queued();
    // The receiver has gone: further sends fail.
    void close_receiver();

    std::size_t queued() const;
    // The receiver waits for a packet right now.
    bool receiver_waiting() const;

private:
    friend class PacketWaiter;

    // Signals a waiting receiver (the flag read under the lock); signal_receiver always signals.
    void wake_receiver();
    void signal_receiver();
    // Under the lock: the next packet, the end or the time-out; nothing when the receiver waits.
    std::optional<Received> take_or_wait(std::chrono::steady_clock::time_point deadline);
    void push_locked(Packet packet);
    Packet pop_locked();

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<Packet> ring_;  // `capacity_` slots; `queued_` packets from `head_` on
    std::size_t head_ = 0;
    std::size_t queued_ = 0;
    std::vector<Packet> spares_;
    std::condition_variable room_;  // a packet was taken, or the receiver went
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    bool receiver_waiting_ = false;
    int wake_fd_ = -1;  // eventfd: the sender signals, the receiver's waiter watches
};

// The stream loop's means of waiting for packets, made once on the loop's strand: a timer for
// the time limit and a watch on the channel's eventfd that ends the timer's wait early. Both
// live in a state its handlers share, so that the waiter may go while a watch is pending.
class PacketWaiter {
public:
    PacketWaiter(PacketChannel& channel, const asio::any_io_executor& executor);
    ~PacketWaiter();
    PacketWaiter(const PacketWaiter&) = delete;
    PacketWaiter& operator=(const PacketWaiter&) = delete;

    const PacketChannel* channel() const { return channel_; }

private:
    friend class PacketChannel;
    struct State {
        explicit State(const asio::any_io_executor& executor) : timer(executor), wake(executor) {}
        asio::steady_timer timer;
        asio::posix::stream_descriptor wake;
        bool watching = false;
        std::uint64_t signals = 0;  // the eventfd's count, read to clear it
    };
    // Makes sure a signal from the sender will end the timer's wait.
    void watch();

    const PacketChannel* channel_;
    std::shared_ptr<State> state_;
};

}  // namespace lumenfold::transport::wifi
