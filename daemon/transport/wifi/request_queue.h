#pragma once
// The bounded queue between the handshake tasks (senders) and the streaming server (the only
// receiver). A full queue makes senders wait, for a limited time; once closed, what is sent is
// dropped, which closes its connection.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "daemon/transport/wifi/client_request.h"

namespace lumenfold::transport::wifi {

class RequestQueue {
public:
    static constexpr std::size_t kCapacity = 4;

    explicit RequestQueue(const asio::any_io_executor& executor, std::size_t capacity = kCapacity);

    enum class SendOutcome { queued, closed, timed_out };
    // Waits at most `max_wait` while the queue is full. Unless queued, the request is dropped
    // (which closes its connection): the queue was closed, or stayed full for `max_wait`.
    asio::awaitable<SendOutcome> send(ClientRequest request, std::chrono::steady_clock::duration max_wait);
    // The next request; nullopt once the queue is closed (or the wait is cancelled).
    asio::awaitable<std::optional<ClientRequest>> receive();
    std::optional<ClientRequest> try_receive();
    void close();

    // For diagnostics: requests waiting in the queue, and senders waiting for room.
    std::size_t queued() const;
    std::size_t waiting_senders() const;

private:
    // The channel carries pointers: a socket has no empty state to stand in for a failed receive.
    asio::experimental::concurrent_channel<void(asio::error_code, std::unique_ptr<ClientRequest>)> channel_;
    std::atomic<bool> closed_{false};
    std::atomic<std::ptrdiff_t> sending_{0};
    std::atomic<std::ptrdiff_t> delivered_{0};
    std::atomic<std::ptrdiff_t> received_{0};
};

}  // namespace lumenfold::transport::wifi
