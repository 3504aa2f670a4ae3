/*
 * Implements "connect <IP>": the argument is normalized into an IP and an adb target, and the IP
 * is saved as client_ip in the config. The host address is then offered to the app through a TCP
 * discovery exchange. Only when the app does not acknowledge does the command fall back to adb,
 * first over the network on the adb target and then to a USB device, and start the app there with
 * the host IP as an intent extra. The config is written before any network step, so the address
 * persists even when every later step fails.
 */
#include "cli/adb/connect_command.h"

#include <fmt/format.h>

#include "cli/adb/adb.h"
#include "cli/adb/adb_session.h"
#include "cli/adb/client_app.h"
#include "cli/net/host_links.h"
#include "cli/shell/style.h"
#include "common/config/config.h"
#include "common/text/text.h"

namespace lumenfold::cli {
namespace {

std::string yellow(const std::string& text) { return style::paint(style::kYellow, text); }

void print_output_lines(const ShellEnv& env, const process::Finished& finished) {
    // stdout is printed before stderr, each trimmed and only when non-empty, so an adb run that
    // says nothing prints nothing.
    for (const std::string& part : {text::trimmed(finished.stdout_text()), text::trimmed(finished.stderr_text())})
        if (!part.empty()) style::say(env.o(), style::kGrey, part);
}

// adb connect over the network, else a USB device: the serial to start the app on.
std::optional<std::string> fallback_serial(const ShellEnv& env, const std::string& ip, const std::string& target) {
    std::optional<std::string> serial;
    // adb connect is tried only when the reachability probe succeeds, and whatever adb printed is
    // shown. The target is used only if adb then lists it as a serial, so a connect that ran but
    // did not attach still falls through to the USB serial.
    if (is_ip_port_reachable(ip)) {
        auto connected = run_adb({"connect", target});
        if (!connected) style::say(env.o(), style::kBold, "ADB connect command failed: " + connected.error().message);
        else print_output_lines(env, *connected);
        if (has_adb_serial(target)) serial = target;
    } else {
        style::say(env.o(), style::kBold, fmt::format("ADB over WiFi is not reachable on {}:5555. Using USB/remembered-client path instead.", ip));
    }
    if (!serial) serial = get_usb_adb_serial();
    return serial;
}

void start_app_on(const ShellEnv& env, const std::string& serial, const std::optional<std::string>& host_ip) {
    // A 500 ms pause comes before the forwarding and the start call, and both address the given
    // serial rather than the default device.
    env.sleep(std::chrono::milliseconds(500));
    setup_adb_forwarding_for_serial(serial);
    if (!host_ip) style::say(env.o(), style::kBold, "Warning: Could not determine host WiFi IP. Starting client app normally...");
    else style::say(env.o(), style::kBold, fmt::format("Starting client app via {} and sending host IP {}...", serial, *host_ip));
    auto started = start_client_app(serial, host_ip);
    if (!started) style::say(env.o(), style::kRed, "Error launching client app: " + started.error().message);
    else style::say(env.o(), style::kBold, host_ip ? "Success: Client app started with host IP extra." : "Success: Client app started.");
}

}  // namespace

std::optional<std::pair<std::string, std::string>> normalize_network_device_target(const std::string& text) {
    const std::string trimmed = text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    if (auto address = parse_socket_address(trimmed)) return std::pair{address->ip, trimmed};
    std::string ip = trimmed;
    if (ip.starts_with("[") && ip.ends_with("]")) ip = ip.substr(1, ip.size() - 2);
    return std::pair{ip, ip + ":5555"};
}

DiscoveryOutcome send_discovery(const std::string& tablet_ip, std::uint16_t port, const std::optional<std::string>& host_ip,
                                std::chrono::milliseconds timeout) {
    const std::string target = fmt::format("{}:{}", tablet_ip, port);
    auto address = parse_socket_address(target);
    if (!address) return {false, yellow("Warning: Could not parse target address: invalid socket address syntax")};

    // Each failure returns confirmed = false with a yellow message. The lines of the connection
    // hint are joined by "\n" with no trailing line feed, which connect_command adds when
    // printing.
    auto stream = TcpStream::connect(*address, timeout);
    if (!stream) {
        return {false, yellow(fmt::format("Warning: TCP connection to {} failed: {}", target, stream.error().message)) + "\n" +
                           yellow("  Possible causes:") + "\n" + yellow("  - LumenFold app is not open on the phone") + "\n" +
                           yellow(fmt::format("  - Phone IP {} is wrong (check phone WiFi settings)", tablet_ip)) + "\n" +
                           yellow("  - Phone and PC are on different WiFi networks/subnets") + "\n" +
                           yellow(fmt::format("  - Router firewall blocks TCP port {}", port))};
    }
    // Without a known host address the app is told 127.0.0.1. The same timeout bounds the connect,
    // then each send and receive through the socket time-outs.
    const std::string host = host_ip.value_or("127.0.0.1");
    stream->set_timeouts(timeout);
    if (!stream->write_all("LUMENFOLD " + host + "\n")) return {false, yellow("Warning: Failed to write to TCP stream to " + tablet_ip)};
    // read_some stops at the first line feed or at 64 bytes. The reply is trimmed, so
    // "LUMENFOLD_ACK\n" matches, but any other text, a partial one included, counts as unexpected.
    auto answer = stream->read_some(64);
    if (!answer) return {false, yellow("Warning: Failed to read TCP response: " + answer.error().message)};
    const std::string reply = text::trimmed(*answer);
    if (reply == "LUMENFOLD_ACK")
        return {true, style::paint(style::kGreen, fmt::format("Success: Phone at {} confirmed reception via TCP. It will now connect to {}.", tablet_ip, host))};
    return {false, yellow(fmt::format("Warning: Got unexpected TCP response from {}: '{}'", tablet_ip, reply))};
}

void connect_command(const ShellEnv& env, const std::string& argument) {
    const auto target = normalize_network_device_target(argument);
    if (!target) {
        style::say(env.o(), style::kBold, "Error: IP address cannot be empty.");
        return;
    }
    const auto& [ip, adb_target] = *target;
    auto settings = config::load_config();
    settings.client_ip = ip;
    if (auto saved = config::save_config(settings); !saved) {
        style::say(env.o(), style::kBold, "Error saving config: " + saved.error().message);
        return;
    }
    style::say(env.o(), style::kBold, fmt::format("Success: Persistent IP set to {}. Connecting...", ip));
    style::say(env.o(), style::kBold, fmt::format("Sending TCP discovery to {}:{}...", ip, kDiscoveryPort));

    const auto host_ip = get_host_ip_address();
    const auto outcome = send_discovery(ip, kDiscoveryPort, host_ip);
    env.o() << outcome.message << "\n";
    // A confirmed discovery ends the command: the app connects by itself, and adb is never
    // touched.
    if (outcome.confirmed) return;

    style::say(env.o(), style::kYellow, "Direct WiFi notification failed/timeout. Falling back to ADB/USB...");
    const auto serial = fallback_serial(env, ip, adb_target);
    if (!serial) {
        style::say(env.o(), style::kBold,
                   "Warning: No ADB transport is currently available. The client IP was saved; once the app is running it can reconnect using "
                   "the remembered host path.");
        return;
    }
    start_app_on(env, *serial, host_ip);
}

}  // namespace lumenfold::cli
