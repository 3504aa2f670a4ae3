#pragma once
// The streaming server: takes the finished handshakes from the listener, decides which client
// owns the one stream (USB wins over Wi-Fi; a phone that just left USB may come back over Wi-Fi
// within 2 seconds), starts or reuses the session, answers the handshake and runs the stream.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/approval/wifi_approvals.h"
#include "common/session/user_context.h"
#include "common/time/clock.h"
#include "daemon/transport/wifi/active_session.h"
#include "daemon/transport/wifi/input_channel.h"
#include "daemon/transport/wifi/listener.h"

namespace lumenfold::transport::wifi {

// Everything the server asks of the machine and the desktop. Blocking questions run on the
// blocking workers.
struct ServerEnvironment {
    SessionEnvironment session;
    InputChannelEnvironment input;
    std::function<std::filesystem::path()> config_file;
    std::function<session::UserContext()> user_context;
    std::function<session::DisplayBackend()> display_backend;
    std::function<session::DesktopFamily()> desktop_family;
    std::function<std::string()> os_id;
    std::function<bool()> hardware_encoder_available;
    std::function<bool()> is_usb_available;
    std::function<std::optional<std::string>()> host_ip_address;
    std::function<bool()> is_evdi_available;
    // Reconfigures the virtual output for a new size; started in the background, never awaited.
    std::function<void(std::uint32_t width, std::uint32_t height)> setup_display_output;
    // Which WiFi devices may stream (the desktop user's approval files).
    std::function<approval::WifiApprovals()> wifi_approvals;
    // Where the kernel's socket tables are read to tell who owns a loopback peer.
    std::filesystem::path proc_root = "/proc";
    // Told the bound port once the listener is up.
    std::function<void(std::uint16_t port)> listening;

    std::chrono::milliseconds idle_usb_check_interval{1500};
    std::chrono::milliseconds streaming_usb_check_interval{500};
    std::chrono::milliseconds settings_check_interval{500};
    std::chrono::milliseconds usb_priority_window{2000};
    // The time the priority window is measured in.
    Clock* clock = &real_clock();
    // GNOME needs a moment after a stream before the virtual monitor is used again.
    std::chrono::milliseconds gnome_pause_after_stream{1500};

    static ServerEnvironment real();
};

// Runs until cancelled; returns at once when the listening socket cannot be bound.
asio::awaitable<void> start_wifi_server(ListenAddress address = {});
asio::awaitable<void> start_wifi_server(ListenAddress address, ServerEnvironment environment);

}  // namespace lumenfold::transport::wifi
