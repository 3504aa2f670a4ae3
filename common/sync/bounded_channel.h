#pragma once
// A bounded queue between threads with a sending and a receiving end. The channel closes for the
// receiver when every sender is gone (after the queued items are taken) and for senders when the
// receiver is gone, so either side notices the other ending without a separate flag.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenfold::sync {

enum class SendStatus { sent, full, closed };
enum class ReceiveStatus { received, empty, closed };

template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;

namespace detail {

template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

    std::mutex mutex;
    std::condition_variable readable;  // an item arrived or the channel closed
    std::condition_variable writable;  // room appeared or the channel closed
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class ChannelSender {
public:
    ChannelSender() = default;
    ChannelSender(const ChannelSender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    ChannelSender(ChannelSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    ChannelSender& operator=(ChannelSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~ChannelSender() { reset(); }

    // Never waits: a full channel refuses the item and leaves it with the caller.
    SendStatus try_send(T& item) {
        if (!state_) return SendStatus::closed;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return SendStatus::closed;
            if (state_->items.size() >= state_->capacity) return SendStatus::full;
            state_->items.push_back(std::move(item));
        }
        state_->readable.notify_one();
        return SendStatus::sent;
    }
    SendStatus try_send(T&& item) { return try_send(item); }

    // Waits for room; false when the receiver is gone.
    bool send(T item) {
        if (!state_) return false;
        {
            std::unique_lock lock(state_->mutex);
            state_->writable.wait(lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(item));
        }
        state_->readable.notify_one();
        return true;
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    // Drops this end now (the receiver sees the channel closed once no sender is left).
    void reset() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->readable.notify_all();
        state_.reset();
    }

private:
    template <typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ChannelReceiver(ChannelReceiver&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::exchange(other.state_, nullptr);
        }
        return *this;
    }
    ~ChannelReceiver() { reset(); }

    // Never waits.
    ReceiveStatus try_receive(T& out) {
        if (!state_) return ReceiveStatus::closed;
        std::unique_lock lock(state_->mutex);
        return take(lock, out);
    }

    // Waits at most `timeout` for an item; `empty` means the time ran out.
    template <typename Rep, typename Period>
    ReceiveStatus receive_for(T& out, std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return ReceiveStatus::closed;
        std::unique_lock lock(state_->mutex);
        state_->readable.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(lock, out);
    }

    // Waits for an item; nullopt once the channel is closed and drained.
    std::optional<T> receive() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        T item;
        if (take(lock, item) != ReceiveStatus::received) return std::nullopt;
        return item;
    }

    std::size_t size() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    // Drops this end now: queued items are freed and senders see the channel closed.
    void reset() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
        }
        state_->writable.notify_all();
        state_.reset();
    }

private:
    template <typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    ReceiveStatus take(std::unique_lock<std::mutex>& lock, T& out) {
        if (state_->items.empty()) return state_->senders == 0 ? ReceiveStatus::closed : ReceiveStatus::empty;
        out = std::move(state_->items.front());
        state_->items.pop_front();
        lock.unlock();
        state_->writable.notify_one();
        return ReceiveStatus::received;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` items (at least 1).
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace lumenfold::sync
