/*
 * Test scaffolding for asio code. IoThread keeps an io_context running on its own thread until
 * destroyed. connect_loopback yields a connected pair of a raw asio socket and a ProtocolClient
 * over 127.0.0.1. eventually polls a condition until a deadline.
 */
#include "tests/support/loopback_connection.h"

#include <stdexcept>

namespace lumenfold::testing {

bool ipv6_loopback_available() {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context);
    asio::error_code error;
    acceptor.open(asio::ip::tcp::v6(), error);
    // Binding, not just opening, is the real test: an IPv6 socket can open on a machine where ::1
    // is absent.
    if (!error) acceptor.bind({asio::ip::address_v6::loopback(), 0}, error);
    return !error;
}

// work_ is declared before thread_, so the guard exists before run starts and keeps run from
// returning while the queue is empty.
IoThread::IoThread() : thread_([this] { context_.run(); }) {}

IoThread::~IoThread() {
    // Dropping the guard and stopping the context makes run return even with handlers still
    // pending, after which join can finish.
    work_.reset();
    context_.stop();
    thread_.join();
}

LoopbackConnection connect_loopback(const asio::any_io_executor& executor, std::optional<int> client_receive_buffer) {
    // Port 0 picks a free port. The client's connect completes against the listen backlog before
    // accept is called below, so one thread can do both.
    asio::ip::tcp::acceptor acceptor(executor, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto client = ProtocolClient::connect("127.0.0.1", acceptor.local_endpoint().port(), std::chrono::seconds(5), std::nullopt,
                                          client_receive_buffer);
    if (!client) throw std::runtime_error("loopback connect failed: " + client.error().message);
    asio::ip::tcp::socket accepted(executor);
    acceptor.accept(accepted);
    return LoopbackConnection{std::move(accepted), std::move(*client)};
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // One last check after the deadline, so a condition that became true during the final
        // sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace lumenfold::testing
