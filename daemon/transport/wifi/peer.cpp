#include "daemon/transport/wifi/peer.h"

namespace lumenfold::transport::wifi {

bool is_usb_peer(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    const auto v6 = address.to_v6();
    return v6.is_loopback() || v6.to_string() == "::ffff:127.0.0.1";
}

std::string describe_endpoint(const asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

}  // namespace lumenfold::transport::wifi
