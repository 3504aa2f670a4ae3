#pragma once
// One finished client handshake, moved from its handshake task to the streaming server.
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace lumenfold::transport::wifi {

struct ClientRequest {
    asio::ip::tcp::socket stream;  // the accepted connection, not yet split
    std::string model;
    std::string client_wifi_ip;  // as the client reports it, may be empty
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    std::uint32_t max_fps = 0;
    bool is_usb = false;  // loopback peer: the adb reverse tunnel
    bool codec_negotiation = false;
    // Set by the server when it admits the request (see admission.h).
    std::string peer_address;        // as observed
    std::string remembered_address;  // what the settings keep as the device's address
};

}  // namespace lumenfold::transport::wifi
