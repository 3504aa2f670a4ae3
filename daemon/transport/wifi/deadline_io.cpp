/*
 * Reads and writes race a steady timer. read_before and write_within pair each operation with a
 * fresh timer through the awaitable || operator, which cancels whichever loses. TimedWriter
 * instead keeps one timer and a shared Watch, whose write counter ties each expiry to the write it
 * was armed for.
 */
#include "daemon/transport/wifi/deadline_io.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "daemon/core/await_as_tuple.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace asio::experimental::awaitable_operators;

}  // namespace

asio::awaitable<Result<void>> read_before(asio::ip::tcp::socket& socket, std::span<std::uint8_t> buffer, SteadyTime deadline) {
    asio::steady_timer timer(socket.get_executor(), deadline);
    // Whichever operation finishes first wins and the other is cancelled; the variant's index
    // tells which one won.
    const auto outcome = co_await (asio::async_read(socket, asio::buffer(buffer.data(), buffer.size()), core::await_as_tuple) ||
                                   timer.async_wait(core::await_as_tuple));
    // The timer finished first, so the read was cancelled; bytes already in the buffer count for
    // nothing.
    if (outcome.index() == 1) co_return fail("deadline has elapsed");
    const auto& [error, transferred] = std::get<0>(outcome);
    if (error) co_return fail(error.message());
    co_return Result<void>{};
}

asio::awaitable<asio::error_code> write_within(asio::ip::tcp::socket& socket, asio::const_buffer bytes,
                                               std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(socket.get_executor(), limit);
    const auto outcome = co_await (asio::async_write(socket, bytes, core::await_as_tuple) || timer.async_wait(core::await_as_tuple));
    if (outcome.index() == 0) co_return std::get<0>(std::get<0>(outcome));
    // A timer that did not expire was cancelled together with the write.
    const auto& [timer_error] = std::get<1>(outcome);
    // A timer that ended without an error means the limit passed first.
    co_return timer_error ? asio::error_code(timer_error) : asio::error::timed_out;
}

TimedWriter::TimedWriter(asio::ip::tcp::socket& socket, const asio::any_io_executor& executor)
    : watch_(std::make_shared<Watch>(Watch{.socket = &socket})), timer_(executor) {}

TimedWriter::~TimedWriter() {
    // A handler already queued finds no socket and no matching write.
    watch_->socket = nullptr;
    ++watch_->write;
}

asio::awaitable<asio::error_code> TimedWriter::write(asio::const_buffer bytes, std::chrono::steady_clock::duration limit) {
    // Numbering each write lets a handler spot an expiry armed for an earlier write: write 7's
    // handler running after write 8 began sees 8 and returns.
    const std::uint64_t this_write = ++watch_->write;
    watch_->expired = false;
    timer_.expires_after(limit);
    // The handler keeps the Watch alive through its own shared_ptr, so it may still run after the
    // writer is destroyed.
    timer_.async_wait([watch = watch_, this_write](const asio::error_code& error) {
        if (error || watch->write != this_write || watch->socket == nullptr) return;
        watch->expired = true;
        asio::error_code ignored;
        // Cancelling makes the pending async_write end with an error, which the expired flag then
        // turns into timed_out.
        watch->socket->cancel(ignored);
    });
    auto written = asio::async_write(*watch_->socket, bytes, core::await_as_tuple);
    const auto [error, transferred] = co_await std::move(written);
    (void)transferred;
    ++watch_->write;  // an expiry already queued for this write no longer cancels anything
    timer_.cancel();
    if (!error) co_return error;  // all written, even if the limit passed at that moment
    co_return watch_->expired ? asio::error_code(asio::error::timed_out) : error;
}

}  // namespace lumenfold::transport::wifi
