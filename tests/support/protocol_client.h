#pragma once
// A small blocking client of the tablet protocol, built on the protocol module, for tests that
// talk to the listener in-process or to the daemon binary.
#include <chrono>
#include <optional>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "daemon/transport/wifi/protocol.h"

namespace lumenfold::testing {

namespace protocol = transport::wifi::protocol;

class ProtocolClient {
public:
    // `source_address` binds the client's end first (an IPv4 address such as "127.0.0.2").
    // `receive_buffer` sets SO_RCVBUF before connecting: a small one with a client that never
    // reads closes the window, as a tablet that has gone to sleep does.
    static Result<ProtocolClient> connect(const std::string& host, std::uint16_t port,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                          const std::optional<std::string>& source_address = std::nullopt,
                                          std::optional<int> receive_buffer = std::nullopt);
    ProtocolClient(ProtocolClient&& other) noexcept;
    ProtocolClient& operator=(ProtocolClient&& other) noexcept;
    ~ProtocolClient();

    Result<void> send(std::span<const std::uint8_t> bytes);
    Result<void> send_handshake(const protocol::ClientHandshake& handshake) { return send(protocol::encode_handshake(handshake)); }
    Result<void> send_probe() { return send(protocol::encode_probe()); }
    Result<void> send_input(const protocol::InputMessage& message) { return send(protocol::encode_input(message)); }

    // Exactly `count` bytes; an error on a closed connection or when they do not come in time.
    Result<protocol::Bytes> read_exact(std::size_t count, std::chrono::milliseconds timeout);
    Result<protocol::HandshakeResponse> read_response(bool with_codec, std::chrono::milliseconds timeout);

    struct Frame {
        protocol::FrameHeader header;
        protocol::Bytes body;
    };
    Result<Frame> read_frame(std::chrono::milliseconds timeout);

    // Everything the peer sends until it closes the connection; an error when it is still open
    // after `timeout`.
    Result<protocol::Bytes> read_until_closed(std::chrono::milliseconds timeout);

    // Ends both directions but keeps the descriptor, so a thread blocked on it wakes up.
    void shutdown();
    void close();
    // The port of the client's own end.
    std::uint16_t local_port() const;

private:
    explicit ProtocolClient(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace lumenfold::testing
