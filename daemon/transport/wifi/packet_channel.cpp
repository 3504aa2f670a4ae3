/*
 * Passes encoded packets from a sending thread to a receiving coroutine through a fixed ring
 * guarded by one mutex. The sender uses try_send, which never blocks, and may block in
 * wait_for_room on a condition variable. The receiver uses receive_for, which takes a packet or,
 * when none is queued, marks itself waiting. It then sleeps on a timer that its PacketWaiter
 * cancels once the eventfd is written. Buffers are recycled through a spare list capped at
 * capacity plus two. Once closed, neither side is reopened: close_sender lets receive_for report
 * closed, and close_receiver drops queued packets and releases a waiting sender.
 */
#include "daemon/transport/wifi/packet_channel.h"

#include <asio/buffer.hpp>
#include <asio/this_coro.hpp>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "common/log/log.h"
#include "daemon/core/await_as_tuple.h"

namespace lumenfold::transport::wifi {
namespace {

// As many spare buffers as can be in use at once: the queued ones, the one written and the one
// encoded.
std::size_t spare_limit(std::size_t capacity) { return capacity + 2; }

}  // namespace

// A capacity of 0 becomes 1, so the ring index arithmetic never divides by zero. ring_ is sized
// from capacity_, so capacity_ must be initialised first. Without an eventfd the receiver wakes
// only at its deadline.
PacketChannel::PacketChannel(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), ring_(capacity_), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Reserved up front so the spare list does not grow while the mutex is held.
    spares_.reserve(spare_limit(capacity_));
    if (wake_fd_ < 0)
        log::daemon().warn("No eventfd for the packet channel ({}); the stream loop looks for packets at its time limit only.",
                           errno);
}

PacketChannel::~PacketChannel() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool PacketChannel::has_room() const {
    std::lock_guard lock(mutex_);
    return !receiver_closed_ && queued_ < capacity_;
}

PacketChannel::Room PacketChannel::wait_for_room(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups. A closed receiver also ends the wait, so a
    // sender never sleeps for a reader that is gone.
    if (!room_.wait_for(lock, limit, [&] { return receiver_closed_ || queued_ < capacity_; })) return Room::timed_out;
    return receiver_closed_ ? Room::receiver_gone : Room::available;
}

Packet PacketChannel::spare_buffer() {
    std::lock_guard lock(mutex_);
    // An empty pool gives a default Packet, which the caller fills from scratch.
    if (spares_.empty()) return {};
    Packet spare = std::move(spares_.back());
    spares_.pop_back();
    spare.clear();
    return spare;
}

void PacketChannel::give_back(Packet packet) {
    std::lock_guard lock(mutex_);
    if (spares_.size() < spare_limit(capacity_)) spares_.push_back(std::move(packet));
}

void PacketChannel::push_locked(Packet packet) {
    // Example: capacity 4, head_ 3 and 2 queued put the new packet in slot (3 + 2) % 4 = 1.
    // Callers hold the mutex and have checked that there is room.
    ring_[(head_ + queued_) % capacity_] = std::move(packet);
    ++queued_;
}

// Callers hold the mutex and have checked that queued_ is above zero.
Packet PacketChannel::pop_locked() {
    Packet packet = std::move(ring_[head_]);
    head_ = (head_ + 1) % capacity_;
    --queued_;
    return packet;
}

bool PacketChannel::try_send(Packet packet) {
    bool receiver_waiting = false;
    {
        std::lock_guard lock(mutex_);
        // Never blocks; when the packet is refused, it is destroyed together with the parameter.
        if (receiver_closed_ || sender_closed_ || queued_ >= capacity_) return false;
        push_locked(std::move(packet));
        receiver_waiting = receiver_waiting_;
    }
    // The receiver's flag read under the same lock as the push: one lock per packet.
    if (receiver_waiting) signal_receiver();
    return true;
}

void PacketChannel::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    // A receiver that is already waiting is woken, so it reports closed now rather than at its
    // deadline.
    wake_receiver();
}

void PacketChannel::close_receiver() {
    std::vector<Packet> dropped;  // freed outside the lock
    std::vector<Packet> spares;
    {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
        while (queued_ > 0) dropped.push_back(pop_locked());
        spares.swap(spares_);
    }
    // Wakes a sender in wait_for_room, which now returns receiver_gone; the receiver itself is not
    // signalled.
    room_.notify_all();
}

std::size_t PacketChannel::discard_queued() {
    std::size_t discarded = 0;
    {
        std::lock_guard lock(mutex_);
        discarded = queued_;
        while (queued_ > 0) {
            Packet packet = pop_locked();
            // Discarded packets go back to the spare list, up to its cap.
            if (spares_.size() < spare_limit(capacity_)) spares_.push_back(std::move(packet));
        }
    }
    // The ring is now empty, so a blocked sender can go on.
    room_.notify_all();
    return discarded;
}

std::size_t PacketChannel::queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

bool PacketChannel::receiver_waiting() const {
    std::lock_guard lock(mutex_);
    return receiver_waiting_;
}

void PacketChannel::wake_receiver() {
    {
        std::lock_guard lock(mutex_);
        // A receiver that is not waiting will see the change on its next take_or_wait, so no
        // signal is written.
        if (!receiver_waiting_) return;
    }
    signal_receiver();
}

void PacketChannel::signal_receiver() {
    // Adds one to the eventfd's count; a full count (never reached) would still leave it readable.
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

asio::awaitable<PacketChannel::Received> PacketChannel::receive_for(std::chrono::milliseconds limit, PacketWaiter& waiter) {
    // The deadline is fixed once, so repeated wake-ups do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The waiter's state stays alive for the whole wait, whatever happens to the waiter.
    const std::shared_ptr<PacketWaiter::State> state = waiter.state_;
    while (true) {
        // take_or_wait sets receiver_waiting_ under the same lock that try_send reads it under, so
        // a packet pushed after this point always writes the eventfd.
        std::optional<Received> outcome = take_or_wait(deadline);
        if (outcome) co_return std::move(*outcome);
        waiter.watch();
        state->timer.expires_at(deadline);
        // The timer ends at the deadline or when the watch cancels it. Either way the loop checks
        // the ring again, and the cancel error is ignored.
        auto waited = state->timer.async_wait(core::await_as_tuple);
        (void)co_await std::move(waited);
    }
}

asio::awaitable<PacketChannel::Received> PacketChannel::receive_for(std::chrono::milliseconds limit) {
    const auto executor = co_await asio::this_coro::executor;
    // A waiter per call: its duplicated descriptor is opened and closed around each receive.
    PacketWaiter waiter(*this, executor);
    auto receiving = receive_for(limit, waiter);
    co_return co_await std::move(receiving);
}

std::optional<PacketChannel::Received> PacketChannel::take_or_wait(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (queued_ > 0) {
        receiver_waiting_ = false;
        Packet packet = pop_locked();
        room_.notify_all();
        return Received{Outcome::packet, std::move(packet)};
    }
    // Queued packets are still handed out after close_sender; closed is reported only once the
    // ring is empty.
    if (sender_closed_ || std::chrono::steady_clock::now() >= deadline) {
        receiver_waiting_ = false;
        return Received{sender_closed_ ? Outcome::closed : Outcome::timed_out, {}};
    }
    receiver_waiting_ = true;
    return std::nullopt;
}

PacketWaiter::PacketWaiter(PacketChannel& channel, const asio::any_io_executor& executor)
    : channel_(&channel), state_(std::make_shared<State>(executor)) {
    if (channel.wake_fd_ < 0) return;
    // A descriptor of its own: the channel may outlive the strand's io_context, the waiter not.
    const int watched = ::dup(channel.wake_fd_);
    if (watched < 0) {
        log::daemon().warn("Could not watch the packet channel ({}); the stream loop looks for packets at its time limit only.", errno);
        return;
    }
    asio::error_code error;
    state_->wake.assign(watched, error);
    // If asio cannot take the descriptor, it is closed here so it does not leak, and the waiter
    // relies on the timer alone.
    if (error) ::close(watched);
}

PacketWaiter::~PacketWaiter() {
    asio::error_code ignored;
    // Closing wake aborts an outstanding read; its handler still runs on the shared state and only
    // clears watching.
    state_->timer.cancel();
    state_->wake.close(ignored);
}

void PacketWaiter::watch() {
    // This keeps at most one read outstanding at a time.
    if (state_->watching || !state_->wake.is_open()) return;
    state_->watching = true;
    // A read, not a readiness wait: asio tries a read at once, so a signal that came before the
    // watch started is not missed (the reactor's readiness notices are edge-triggered).
    state_->wake.async_read_some(asio::buffer(&state_->signals, sizeof state_->signals),
                                 [state = state_](const asio::error_code& error, std::size_t) {
                                     state->watching = false;
                                     // Reading the eventfd resets its count, so several signals
                                     // give one wake-up. Only a successful read cancels the timer,
                                     // since a close aborts the read with an error.
                                     if (!error) state->timer.cancel();
                                 });
}

}  // namespace lumenfold::transport::wifi
