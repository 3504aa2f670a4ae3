#pragma once
// Who is on the other end of an accepted connection.
#include <asio/ip/tcp.hpp>

#include <string>

namespace lumenfold::transport::wifi {

// A loopback peer is the adb reverse tunnel of a USB client: IPv4 127.x.x.x, IPv6 ::1, or the
// IPv4-mapped form "::ffff:127.0.0.1" in which the dual-stack listener sees IPv4 peers.
bool is_usb_peer(const asio::ip::address& address);

// "192.168.1.7:40112" or "[::ffff:192.168.1.7]:40112".
std::string describe_endpoint(const asio::ip::tcp::endpoint& endpoint);

}  // namespace lumenfold::transport::wifi
