/*
 * Runs the WiFi listener end to end over loopback TCP: each fixture binds a Listener on a strand
 * of a two-thread io_context and spawns its accept loop with a cancellation slot, and
 * ProtocolClient connections drive it. Refused handshakes must close with their logged message.
 * Accepted ones must arrive on the listener's request queue as ClientRequest values that carry the
 * tuned, live socket. Read deadlines, per-source and global in-flight limits and the bounded queue
 * must drop or hold clients as IntakeLimits sets them. Subclasses override only address() or
 * limits(), which SetUp reads before binding.
 */
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <future>
#include <set>
#include <thread>

#include "daemon/transport/wifi/listener.h"
#include "daemon/transport/wifi/peer.h"
#include "daemon/transport/wifi/server.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_connection.h"
#include "tests/support/protocol_client.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ProtocolClient;
using Clock = std::chrono::steady_clock;

// The handshake every accepted case starts from; tests copy it and change one field, and its width
// 2560 and height 1600 are what every request check expects.
const protocol::ClientHandshake kTablet{.handshake_byte = 1,
                                        .max_width = 2560,
                                        .max_height = 1600,
                                        .max_fps = 120,
                                        .model = "SM-X710",
                                        .client_wifi_ip = "192.168.1.42"};

// A runtime of two threads for one test; every task is cancelled and joined at the end.
class Runtime {
public:
    // Both threads call run() on the same context, so a task on the strand can proceed while the
    // test thread blocks on a future or a client read.
    Runtime() {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    ~Runtime() {
        // Dropping the guard alone would let run() return only once no work is left; stop() makes
        // both threads leave at once so the joins below do not wait on pending reads.
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
    }
    asio::io_context& context() { return context_; }

private:
    asio::io_context context_;
    // Keeps run() from returning on an empty context before SetUp has spawned anything.
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::vector<std::thread> threads_;
};

// A listener on an ephemeral loopback port with its accept loop running.
class ListenerTest : public ::testing::Test {
protected:
    // Port 0 asks the system for an ephemeral port; tests read the real one back through
    // listener_->port().
    virtual ListenAddress address() const { return {.host = "::1", .port = 0}; }
    virtual IntakeLimits limits() const { return {}; }

    void SetUp() override {
        if (address().host == "::1" && !testing::ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback address (::1) here";
        auto bound = Listener::bind(strand_, address(), limits());
        ASSERT_TRUE(bound.has_value()) << bound.error().message;
        listener_ = std::move(*bound);
        // The loop runs on the listener's own strand; its cancellation slot is tied to stop_, and
        // the future becomes ready once the coroutine returns.
        accept_loop_ = asio::co_spawn(strand_, listener_->accept_loop(), asio::bind_cancellation_slot(stop_.slot(), asio::use_future));
    }

    void TearDown() override { stop_listener(); }

    // Ends the accept loop and drops the listener, as the end of a server instance does.
    void stop_listener() {
        // Makes a second call, from TearDown after a test already stopped the listener, return at
        // once.
        if (!listener_) return;
        // The signal is emitted from the strand the loop runs on, so stop_ and the loop's slot are
        // never touched from two threads at once; terminal cancellation ends the loop rather than
        // one pending accept.
        asio::post(strand_, [this] { stop_.emit(asio::cancellation_type::terminal); });
        // EXPECT, not ASSERT, so the listener is still dropped below even if the loop did not end
        // in time.
        EXPECT_EQ(accept_loop_.wait_for(5s), std::future_status::ready);
        std::promise<void> dropped;
        // The listener is destroyed on its strand, and the wait keeps the by-reference capture of
        // `dropped` alive until the destruction has run.
        asio::post(strand_, [&] {
            listener_.reset();
            dropped.set_value();
        });
        dropped.get_future().wait();
    }

    ProtocolClient connect(const std::optional<std::string>& source = std::nullopt) {
        // With a source address the client binds it and dials IPv4 loopback, which only matches
        // the listener in ListenerLimitsTest; without one it dials the fixture's own host.
        auto client = ProtocolClient::connect(source ? "127.0.0.1" : address().host, listener_->port(), 5s, source);
        EXPECT_TRUE(client.has_value()) << client.error().message;
        return std::move(*client);
    }

    // The next queued request, waiting at most `timeout` for one.
    std::optional<ClientRequest> next_request(std::chrono::milliseconds timeout = 5s) {
        std::optional<ClientRequest> request;
        // Polls try_receive until it yields a value or the timeout passes; the last result is
        // kept, so a timeout returns nullopt.
        testing::eventually([&] { return (request = listener_->requests().try_receive()).has_value(); }, timeout);
        return request;
    }

    // Declared first so the capture is built before and destroyed after runtime_, whose threads
    // may still log while they are joined.
    LogCapture logs_;
    Runtime runtime_;
    // Serialises the listener's handlers even though two threads run the context.
    asio::strand<asio::io_context::executor_type> strand_ = asio::make_strand(runtime_.context());
    std::unique_ptr<Listener> listener_;
    asio::cancellation_signal stop_;
    std::future<void> accept_loop_;
};

// One refused handshake: the bytes sent, the exact bytes the client reads before the close, and
// log substrings that must appear.
struct RejectedCase {
    std::string name;
    protocol::Bytes wire;
    protocol::Bytes answer;  // what the client receives before the connection closes
    std::vector<std::string> messages;
};

TEST_F(ListenerTest, RefusedHandshakesCloseWithTheirMessage) {
    auto long_model = kTablet;
    // Lengths the listener logs as impossibly long, so the connection is closed with no answer.
    long_model.model = std::string(257, 'm');
    auto long_ip = kTablet;
    long_ip.client_wifi_ip = std::string(65, '1');
    const std::vector<RejectedCase> cases = {
        {"probe", protocol::encode_probe(), {0x03}, {"[HANDSHAKE DEBUG] byte=0x02"}},
        {"unknown_byte", {0xC8}, {}, {"[HANDSHAKE DEBUG] byte=0xc8", "Unknown handshake byte from client: 200"}},
        {"model_257", protocol::encode_handshake(long_model), {}, {"Impossibly long model name length: 257"}},
        {"ip_65", protocol::encode_handshake(long_ip), {}, {"Impossibly long IP length: 65"}},
    };
    // Each case uses a fresh connection; read_until_closed returns everything received until the
    // server closes, which for a probe is the one byte {0x03} and otherwise nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        ASSERT_TRUE(client.send(c.wire).has_value());
        const auto received = client.read_until_closed(5s);
        ASSERT_TRUE(received.has_value()) << received.error().message;
        EXPECT_EQ(*received, c.answer);
        for (const auto& message : c.messages) EXPECT_TRUE(logs_.contains(message)) << message;
    }
    // None of the refused handshakes may have reached the request queue.
    EXPECT_FALSE(listener_->requests().try_receive().has_value());
}

// One accepted handshake and the field values the queued request must show after decoding.
struct AcceptedCase {
    std::string name;
    protocol::ClientHandshake sent;
    std::string model;
    std::string client_wifi_ip;
    std::uint32_t max_fps;
    bool codec_negotiation;
};

TEST_F(ListenerTest, CompleteHandshakesAreQueuedAsRequests) {
    auto with_trailer = kTablet;
    with_trailer.handshake_byte = 3;
    // Handshake byte 3 carries a trailer; cases cover a 4095-byte one and an empty one, and
    // neither changes the decoded fields.
    with_trailer.trailer = std::string(4095, 't');
    auto empty_trailer = kTablet;
    empty_trailer.handshake_byte = 3;
    auto negotiating = kTablet;
    // The case name says the flag travels in bit 31 of the fps field; the request must show fps 60
    // with the flag split out into codec_negotiation.
    negotiating.codec_negotiation = true;
    negotiating.max_fps = 60;
    auto invalid_utf8 = kTablet;
    // The stray 0xFF is expected back as U+FFFD (EF BF BD in UTF-8), and an empty IP is accepted
    // as is.
    invalid_utf8.model = "Tab\xFF";
    invalid_utf8.client_wifi_ip = "";
    const std::vector<AcceptedCase> cases = {
        {"byte_one", kTablet, "SM-X710", "192.168.1.42", 120, false},
        {"byte_three_trailer_4095", with_trailer, "SM-X710", "192.168.1.42", 120, false},
        {"byte_three_trailer_0", empty_trailer, "SM-X710", "192.168.1.42", 120, false},
        {"fps_bit_31", negotiating, "SM-X710", "192.168.1.42", 60, true},
        {"invalid_utf8_empty_ip", invalid_utf8, "Tab\xEF\xBF\xBD", "", 120, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        ASSERT_TRUE(client.send_handshake(c.sent).has_value());
        auto request = next_request();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->model, c.model);
        EXPECT_EQ(request->client_wifi_ip, c.client_wifi_ip);
        EXPECT_EQ(request->max_width, 2560u);
        EXPECT_EQ(request->max_height, 1600u);
        EXPECT_EQ(request->max_fps, c.max_fps);
        EXPECT_EQ(request->codec_negotiation, c.codec_negotiation);
        // Every client here dials a loopback address, and loopback peers are classed as USB
        // clients.
        EXPECT_TRUE(request->is_usb);  // a loopback peer
        asio::socket_base::send_buffer_size send_buffer;
        request->stream.get_option(send_buffer);
        // The accepted socket must get a send buffer of at least 256 KiB (262144 bytes).
        EXPECT_GE(send_buffer.value(), 262144);
        asio::ip::tcp::no_delay no_delay;
        request->stream.get_option(no_delay);
        EXPECT_TRUE(no_delay.value());
        // A peer that vanishes or stops acknowledging is found within seconds.
        asio::socket_base::keep_alive keep_alive;
        request->stream.get_option(keep_alive);
        EXPECT_TRUE(keep_alive.value());
        int user_timeout_ms = 0;
        socklen_t length = sizeof user_timeout_ms;
        // TCP_USER_TIMEOUT has no asio option type, so it is read through getsockopt on the native
        // handle; it must be set, and at most 10 s.
        ASSERT_EQ(::getsockopt(request->stream.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, &length), 0);
        EXPECT_GT(user_timeout_ms, 0);
        EXPECT_LE(user_timeout_ms, 10000);
        // The request carries the live connection: bytes still reach the client.
        asio::write(request->stream, asio::buffer(protocol::encode_keepalive()));
        EXPECT_EQ(client.read_frame(2s)->header.kind, protocol::FrameKind::keepalive);
    }
    EXPECT_TRUE(logs_.contains("[HANDSHAKE DEBUG] byte=0x03"));
    // At least one line per accepted case; IPv6 peers are written in brackets, as
    // describe_endpoint does below.
    EXPECT_GE(logs_.count_containing("Android client connected: [::1]:"), 5);
}

// Read limits of a tenth of the shipped ones (1.5 s for the handshake byte, 3 s a field).
class ShortReadLimitsTest : public ListenerTest {
protected:
    IntakeLimits limits() const override {
        IntakeLimits limits;
        limits.handshake.handshake_byte = kHandshakeByteDeadline / 10;
        // The field timeout is cast to milliseconds before dividing so the tenth keeps sub-second
        // precision.
        limits.handshake.field = std::chrono::duration_cast<std::chrono::milliseconds>(kHandshakeFieldTimeout) / 10;
        return limits;
    }
};

// Three clients stall at different points: one sends nothing, one stops inside the prefix, and one
// leaves partway through the model name.
TEST_F(ShortReadLimitsTest, StalledClientsAreDroppedByTheReadLimits) {
    const auto started = Clock::now();
    auto silent = connect();
    auto stalled_in_prefix = connect();
    // The handshake byte and two bytes of the prefix, never completed.
    ASSERT_TRUE(stalled_in_prefix.send(protocol::Bytes{0x01, 0x00, 0x0A}).has_value());
    auto gone_in_model = connect();
    auto cut = protocol::encode_handshake(kTablet);
    cut.resize(1 + 16 + 3);  // three bytes of a seven-byte model, then the client leaves
    ASSERT_TRUE(gone_in_model.send(cut).has_value());
    // Closing mid-field makes the read fail with end of file rather than wait for its deadline.
    gone_in_model.close();

    // The 10 s bound only limits how long the test waits; the listener's own deadlines are far
    // shorter.
    ASSERT_TRUE(silent.read_until_closed(10s).has_value());
    const auto silent_closed = Clock::now() - started;
    ASSERT_TRUE(stalled_in_prefix.read_until_closed(10s).has_value());
    const auto prefix_closed = Clock::now() - started;

    // Never before its limit (a timer does not fire early); the upper bound is the read's own.
    EXPECT_GE(silent_closed, 150ms);
    EXPECT_GE(prefix_closed, 300ms);
    EXPECT_TRUE(logs_.contains("[HANDSHAKE DEBUG] Timeout or error reading handshake byte from client: deadline has elapsed"));
    EXPECT_TRUE(logs_.contains("Timeout or failure reading client handshake prefix: deadline has elapsed"));
    EXPECT_TRUE(logs_.contains("Timeout or failure reading model name: End of file"));
    // No partial handshake may produce a request.
    EXPECT_FALSE(listener_->requests().try_receive().has_value());
}

// All test clients come from one loopback address: here it may hold as many handshakes as the
// whole listener, so that queueing, not the per-address bound, is what the tests see.
class OneSourceIntakeTest : public ListenerTest {
protected:
    IntakeLimits limits() const override {
        IntakeLimits limits;
        // With the per-source bound raised to the global one, only the queue and the in-flight
        // limit restrict these clients.
        limits.handshakes_per_source = limits.handshakes_in_flight;
        return limits;
    }
};

// Six clients finish together while the server takes nothing: four requests wait in the queue,
// two handshake tasks wait for room, and none is lost.
TEST_F(OneSourceIntakeTest, FullQueueMakesHandshakeTasksWait) {
    std::vector<ProtocolClient> clients;
    // Six clients, each with a distinct model so the drained requests can be told apart below.
    for (int i = 0; i < 6; ++i) {
        clients.push_back(connect());
        auto handshake = kTablet;
        handshake.model = "tablet-" + std::to_string(i);
        ASSERT_TRUE(clients.back().send_handshake(handshake).has_value());
    }
    auto& queue = listener_->requests();
    // Polls until the queue holds four requests and two handshake tasks are blocked sending into
    // it; the checks after it make a timeout show as a failure.
    testing::eventually([&] { return queue.queued() == 4 && queue.waiting_senders() == 2; }, 10s);
    EXPECT_EQ(queue.queued(), 4u);
    EXPECT_EQ(queue.waiting_senders(), 2u);

    std::set<std::string> models;
    // Each receive frees a place, so the two waiting tasks deliver their requests too; the set
    // ignores arrival order.
    for (int i = 0; i < 6; ++i) {
        auto request = next_request();
        ASSERT_TRUE(request.has_value()) << "request " << i;
        models.insert(request->model);
    }
    EXPECT_EQ(models, (std::set<std::string>{"tablet-0", "tablet-1", "tablet-2", "tablet-3", "tablet-4", "tablet-5"}));
}

// Default limits: four handshakes from the one address are let in and fill the queue, and the
// other two are closed at accept.
TEST_F(ListenerTest, RequestsStillQueuedWhenTheServerGoesAreDropped) {
    std::vector<ProtocolClient> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(connect());
        ASSERT_TRUE(clients.back().send_handshake(kTablet).has_value());
    }
    // Four handshakes from the one loopback address are let in (the other two are closed at
    // accept) and their requests fill the queue.
    ASSERT_TRUE(testing::eventually([&] { return listener_->requests().queued() == 4; }, 10s));
    // Dropping the listener must also close connections whose requests sit in the queue
    // unreceived, or the read below would time out.
    stop_listener();
    for (auto& client : clients) EXPECT_TRUE(client.read_until_closed(5s).has_value());
}

// A client that has sent the handshake byte and part of the prefix: its handshake stays in
// progress for seconds.
ProtocolClient& stall_in_prefix(ProtocolClient& client) {
    // EXPECT rather than ASSERT, because a free function returning a reference cannot use ASSERT's
    // plain return.
    EXPECT_TRUE(client.send(protocol::Bytes{0x01, 0x00, 0x0A}).has_value());
    return client;
}

// Clients from 127.0.0.x addresses, so that the limit per source address can be seen.
class ListenerLimitsTest : public ListenerTest {
protected:
    // An IPv4 listener, so clients can bind 127.0.0.x source addresses, which Linux routes to
    // loopback.
    ListenAddress address() const override { return {.host = "127.0.0.1", .port = 0}; }
};

TEST_F(ListenerLimitsTest, ConnectionsBeyondTheHandshakeLimitsAreClosedAtAccept) {
    std::vector<ProtocolClient> held;
    for (int i = 0; i < 4; ++i) held.push_back(connect("127.0.0.2"));
    for (auto& client : held) stall_in_prefix(client);
    ASSERT_TRUE(testing::eventually([&] { return listener_->handshakes_in_flight() == 4; }));
    auto fifth_from_same_source = connect("127.0.0.2");
    // value_or with {0xFF} makes a failed read differ from a connection closed with no bytes.
    EXPECT_EQ(fifth_from_same_source.read_until_closed(5s).value_or(protocol::Bytes{0xFF}), protocol::Bytes{});
    EXPECT_EQ(logs_.count_containing(": 4 handshakes from this address are already in progress."), 1);

    for (int i = 3; i < 15; ++i) held.push_back(connect("127.0.0." + std::to_string(i)));
    for (std::size_t i = 4; i < held.size(); ++i) stall_in_prefix(held[i]);
    ASSERT_TRUE(testing::eventually([&] { return listener_->handshakes_in_flight() == 16; }));
    auto seventeenth = connect("127.0.0.15");
    EXPECT_EQ(seventeenth.read_until_closed(5s).value_or(protocol::Bytes{0xFF}), protocol::Bytes{});
    EXPECT_EQ(logs_.count_containing("Closing connection from 127.0.0.15:"), 1);
    EXPECT_EQ(logs_.count_containing(": 16 handshakes are already in progress."), 1);

    // Once those handshakes have failed, their places are free again.
    ASSERT_TRUE(testing::eventually([&] { return listener_->handshakes_in_flight() == 0; }, 20s));
    auto later = connect("127.0.0.2");
    ASSERT_TRUE(later.send_handshake(kTablet).has_value());
    EXPECT_TRUE(next_request().has_value());
}

class ShortIntakeLimitsTest : public ListenerTest {
protected:
    IntakeLimits limits() const override {
        IntakeLimits limits;
        limits.handshake.total = 300ms;
        // Both limits are short enough that a stalled prefix or a blocked queue send fails within
        // the test's waits.
        limits.handshake.queue_wait = 300ms;
        limits.handshakes_per_source = limits.handshakes_in_flight;  // every client comes from one address
        return limits;
    }
};

// Every field arrives within its own limit, but the handshake as a whole takes too long.
TEST_F(ShortIntakeLimitsTest, HandshakeLongerThanItsTotalLimitIsDropped) {
    auto client = connect();
    stall_in_prefix(client);
    EXPECT_TRUE(client.read_until_closed(10s).has_value());
    EXPECT_TRUE(logs_.contains("Timeout or failure reading client handshake prefix: the handshake took longer than 300ms"));
    EXPECT_FALSE(listener_->requests().try_receive().has_value());
}

// Five handshakes, one more than the queue's four places; the fifth task waits its 300 ms and then
// closes its client.
TEST_F(ShortIntakeLimitsTest, RequestThatFindsNoRoomInTheQueueIsDroppedAfterItsWait) {
    std::vector<ProtocolClient> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(connect());
        ASSERT_TRUE(clients.back().send_handshake(kTablet).has_value());
    }
    ASSERT_TRUE(testing::eventually([&] {
        return logs_.contains("The server took no new connection for 300ms; closing a waiting client connection.");
    }, 10s));
    auto& queue = listener_->requests();
    EXPECT_EQ(queue.waiting_senders(), 0u);
    // The four queued requests are untouched.
    std::vector<ClientRequest> queued;
    // The four requests are kept in `queued` so their connections stay open while closes are
    // counted below.
    for (int i = 0; i < 4; ++i) {
        auto request = next_request();
        ASSERT_TRUE(request.has_value()) << "request " << i;
        queued.push_back(std::move(*request));
    }
    EXPECT_FALSE(queue.try_receive().has_value());
    // Exactly one client was closed: the others' connections are alive.
    int closed = 0;
    // Only a connection the server has closed finishes reading within 100 ms; the four held
    // requests keep theirs open.
    for (auto& client : clients) closed += client.read_until_closed(100ms).has_value() ? 1 : 0;
    EXPECT_EQ(closed, 1);
}

TEST(PeerClassification, LoopbackPeersAreUsbClients) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},        {"127.9.8.7", true},         {"::1", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:127.0.0.2", false}, {"::ffff:192.168.1.7", false},
        {"192.168.1.7", false},     {"10.0.0.127", false},       {"fe80::1", false},
    };
    for (const auto& [text, usb] : cases) EXPECT_EQ(is_usb_peer(asio::ip::make_address(text)), usb) << text;
    // IPv4-mapped addresses are described in brackets like any IPv6 one.
    EXPECT_EQ(describe_endpoint({asio::ip::make_address("::ffff:192.168.1.7"), 40112}), "[::ffff:192.168.1.7]:40112");
    EXPECT_EQ(describe_endpoint({asio::ip::make_address("192.168.1.7"), 40112}), "192.168.1.7:40112");
}

TEST(WifiServer, ReturnsAtOnceWhenThePortIsTaken) {
    if (!testing::ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback address (::1) here";
    LogCapture logs;
    Runtime runtime;
    // A second acceptor holds an ephemeral port on ::1, so binding the server to it must fail.
    asio::ip::tcp::acceptor holder(runtime.context(), {asio::ip::make_address("::1"), 0});
    const std::uint16_t port = holder.local_endpoint().port();
    // The server coroutine must complete within 5 s once its bind fails, logging the address and
    // the system error.
    auto server = asio::co_spawn(runtime.context(), start_wifi_server({.host = "::1", .port = port}), asio::use_future);
    ASSERT_EQ(server.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(logs.contains("Failed to bind TCP server to [::1]:" + std::to_string(port) + ": Address already in use"));
}

}  // namespace
}  // namespace lumenfold::transport::wifi
