#pragma once
// Who may stream: a finished handshake is admitted as a USB client (a loopback peer of the
// desktop user, root or the adb server's account), as an approved WiFi device, or refused. A
// refused WiFi device is recorded as pending for the user to approve in the shell; nothing else
// about it is kept. A USB client's connection approves its device for the WiFi address it reports.
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/approval/wifi_approvals.h"
#include "daemon/transport/wifi/peer.h"

namespace lumenfold::transport::wifi {

struct AdmissionRequest {
    std::string model;
    std::string client_wifi_ip;  // as reported
    asio::ip::tcp::endpoint peer;
    asio::ip::tcp::endpoint local;  // our end of the connection
    bool loopback = false;          // the listener's classification of the peer address
};

struct AdmissionSources {
    std::filesystem::path proc_root = "/proc";
    std::uint16_t adb_server_port = kAdbServerPort;
    std::uint32_t desktop_uid = 0;
    std::filesystem::path config_file;  // for allow_unapproved_wifi_clients
    std::function<approval::WifiApprovals()> approvals;
};

struct Admission {
    bool admitted = false;
    bool is_usb = false;
    std::string peer_address;  // as observed
    // The device's address as the settings remember it: the observed address of a WiFi client,
    // the reported one of a USB client when it is a literal IP address, else empty.
    std::string remembered_address;
};

// Blocking (reads /proc, the settings and the approval files): run it on a blocking worker.
Admission admit_client(const AdmissionRequest& request, const AdmissionSources& sources);

}  // namespace lumenfold::transport::wifi
