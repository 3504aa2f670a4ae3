#include "daemon/transport/wifi/packet_channel.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "daemon/core/await_as_tuple.h"

namespace lumenfold::transport::wifi {

bool PacketChannel::has_room() const {
    std::lock_guard lock(mutex_);
    return !receiver_closed_ && packets_.size() < capacity_;
}

PacketChannel::Room PacketChannel::wait_for_room(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!room_.wait_for(lock, limit, [&] { return receiver_closed_ || packets_.size() < capacity_; })) return Room::timed_out;
    return receiver_closed_ ? Room::receiver_gone : Room::available;
}

Packet PacketChannel::spare_buffer() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    Packet spare = std::move(spares_.back());
    spares_.pop_back();
    spare.clear();
    return spare;
}

void PacketChannel::give_back(Packet packet) {
    std::lock_guard lock(mutex_);
    // As many as can be in use at once: the queued ones, the one written and the one encoded.
    if (spares_.size() < capacity_ + 2) spares_.push_back(std::move(packet));
}

bool PacketChannel::try_send(Packet packet) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_closed_ || sender_closed_ || packets_.size() >= capacity_) return false;
        packets_.push_back(std::move(packet));
    }
    wake_receiver();
    return true;
}

void PacketChannel::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    wake_receiver();
}

void PacketChannel::close_receiver() {
    std::deque<Packet> dropped;
    std::vector<Packet> spares;
    {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
        dropped.swap(packets_);
        spares.swap(spares_);
    }
    room_.notify_all();
}

std::size_t PacketChannel::discard_queued() {
    std::size_t discarded = 0;
    {
        std::lock_guard lock(mutex_);
        discarded = packets_.size();
        while (!packets_.empty()) {
            if (spares_.size() < capacity_ + 2) spares_.push_back(std::move(packets_.front()));
            packets_.pop_front();
        }
    }
    room_.notify_all();
    return discarded;
}

std::size_t PacketChannel::queued() const {
    std::lock_guard lock(mutex_);
    return packets_.size();
}

void PacketChannel::wake_receiver() {
    std::shared_ptr<asio::steady_timer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = wake_;
    }
    // The timer belongs to the receiver's strand: cancel it there. A cancel that finds no wait
    // pending is harmless, because the receiver looks at the queue before every wait.
    if (timer) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

asio::awaitable<PacketChannel::Received> PacketChannel::receive_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<asio::steady_timer> timer;
    while (true) {
        std::optional<Received> outcome = take_or_arm(deadline, timer, executor);
        if (outcome) co_return std::move(*outcome);
        co_await timer->async_wait(core::await_as_tuple);
    }
}

std::optional<PacketChannel::Received> PacketChannel::take_or_arm(std::chrono::steady_clock::time_point deadline,
                                                                  std::shared_ptr<asio::steady_timer>& timer,
                                                                  const asio::any_io_executor& executor) {
    std::lock_guard lock(mutex_);
    if (!packets_.empty()) {
        Packet packet = std::move(packets_.front());
        packets_.pop_front();
        wake_.reset();
        room_.notify_all();
        return Received{Outcome::packet, std::move(packet)};
    }
    if (sender_closed_ || std::chrono::steady_clock::now() >= deadline) {
        wake_.reset();
        return Received{sender_closed_ ? Outcome::closed : Outcome::timed_out, {}};
    }
    if (!timer) timer = std::make_shared<asio::steady_timer>(executor);
    timer->expires_at(deadline);
    wake_ = timer;
    return std::nullopt;
}

}  // namespace lumenfold::transport::wifi
