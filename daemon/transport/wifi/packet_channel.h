#pragma once
// The packet channel of a session: encoded packets from the encoding thread to the stream loop.
// At most two packets wait: the encoding thread waits for room before it takes the next frame,
// so a client that cannot keep up gets fewer, current pictures instead of a growing queue, and
// no encoded packet is ever dropped (the decoder's chain of pictures stays whole). The stream
// loop waits for a packet with a time limit so that it can send keepalives. A wait that ends
// early never loses a packet: packets are only taken by the receiver itself, under the lock.
// Packet buffers go back to the channel after they are written and are reused.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumenfold::transport::wifi {

using Packet = std::vector<std::uint8_t>;

class PacketChannel {
public:
    static constexpr std::size_t kCapacity = 2;

    explicit PacketChannel(std::size_t capacity = kCapacity) : capacity_(capacity) {}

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

    // Waits at most `limit` for the next packet. The awaiting coroutine's executor must be a
    // strand (or a single thread): wake-ups are posted to it.
    asio::awaitable<Received> receive_for(std::chrono::milliseconds limit);
    // A written packet's buffer, for reuse by the encoding thread.
    void give_back(Packet packet);
    // Throws away everything queued (a reused session must not send old pictures first).
    std::size_t discard_queued();
    // The receiver has gone: further sends fail.
    void close_receiver();

    std::size_t queued() const;

private:
    void wake_receiver();
    // Under the lock: the next packet, the end, the time-out, or nothing after arming `timer`.
    std::optional<Received> take_or_arm(std::chrono::steady_clock::time_point deadline,
                                        std::shared_ptr<asio::steady_timer>& timer, const asio::any_io_executor& executor);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<Packet> packets_;
    std::vector<Packet> spares_;
    std::condition_variable room_;  // a packet was taken, or the receiver went
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    // The timer the receiver sleeps on; a sender cancels it to wake the receiver early.
    std::shared_ptr<asio::steady_timer> wake_;
};

}  // namespace lumenfold::transport::wifi
