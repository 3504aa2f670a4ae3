#include "daemon/transport/wifi/request_queue.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "daemon/core/await_as_tuple.h"

namespace lumenfold::transport::wifi {

RequestQueue::RequestQueue(const asio::any_io_executor& executor, std::size_t capacity) : channel_(executor, capacity) {}

asio::awaitable<RequestQueue::SendOutcome> RequestQueue::send(ClientRequest request, std::chrono::steady_clock::duration max_wait) {
    using namespace asio::experimental::awaitable_operators;
    if (closed_) co_return SendOutcome::closed;
    ++sending_;
    auto boxed = std::make_unique<ClientRequest>(std::move(request));
    asio::steady_timer timer(co_await asio::this_coro::executor, max_wait);
    // When the time runs out the send is cancelled, and a cancelled send drops its request.
    const auto outcome = co_await (channel_.async_send(asio::error_code{}, std::move(boxed), core::await_as_tuple) ||
                                   timer.async_wait(core::await_as_tuple));
    --sending_;
    if (outcome.index() == 1) {
        const auto& [timer_error] = std::get<1>(outcome);
        co_return timer_error ? SendOutcome::closed : SendOutcome::timed_out;  // a cancelled wait: the runtime is going
    }
    const auto& [error] = std::get<0>(outcome);
    if (error) co_return SendOutcome::closed;
    ++delivered_;
    co_return SendOutcome::queued;
}

asio::awaitable<std::optional<ClientRequest>> RequestQueue::receive() {
    auto [error, request] = co_await channel_.async_receive(core::await_as_tuple);
    if (error || !request) co_return std::nullopt;
    ++received_;
    co_return std::move(*request);
}

std::optional<ClientRequest> RequestQueue::try_receive() {
    std::unique_ptr<ClientRequest> taken;
    channel_.try_receive([&taken](asio::error_code error, std::unique_ptr<ClientRequest> request) {
        if (!error) taken = std::move(request);
    });
    if (!taken) return std::nullopt;
    ++received_;
    return std::move(*taken);
}

void RequestQueue::close() {
    closed_ = true;
    // A closed channel keeps its buffered values and leaves blocked senders waiting, so take
    // everything out first: dropping a request closes its connection.
    while (try_receive()) {
    }
    channel_.close();
}

std::size_t RequestQueue::queued() const { return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, delivered_ - received_)); }

std::size_t RequestQueue::waiting_senders() const { return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, sending_.load())); }

}  // namespace lumenfold::transport::wifi
