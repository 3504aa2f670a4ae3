#pragma once
// The client-to-daemon half of a streaming connection: 14-byte input records become touches,
// pen contacts and scrolls on the virtual input devices. Finger lifts are held back 150 ms so
// that a lift followed at once by a nearby contact continues the same touch. A request for the
// recommended preset stores it and ends the connection, so the client reconnects with it.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "daemon/uinput/uinput_device.h"

namespace lumenfold::transport::wifi {

inline constexpr std::chrono::milliseconds kReleaseDebounce{150};
// A contact further than this (squared, in client units) from a held-back lift is a new touch.
inline constexpr std::uint64_t kSameTouchDistanceSquared = 4'000'000;

// Keeps the host's own pointer devices and compositor quiet while the tablet is used.
class InputGuards {
public:
    virtual ~InputGuards() = default;
    virtual void inhibit(bool on) = 0;
};

struct InputChannelEnvironment {
    std::function<Result<uinput::UinputDevice>(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                                               std::uint32_t max_height)>
        create_device;
    // Has the desktop bind the new devices to the virtual output (in the background).
    std::function<void()> start_input_mapping;
    std::function<std::unique_ptr<InputGuards>()> create_guards;
    std::function<std::filesystem::path()> config_file;

    // /dev/uinput, the desktop's input mapping, the touchpad inhibitor and the Xfwm guard, and
    // the desktop user's settings file.
    static InputChannelEnvironment real();
};

struct InputChannelClient {
    std::string model;
    std::uint32_t width = 0;  // of the session
    std::uint32_t height = 0;
    std::uint32_t max_width = 0;  // the client's touch area
    std::uint32_t max_height = 0;
};

// Reads input records until the connection ends, a preset request arrives, or the caller
// cancels it. `connection` is the read half, owned by this task.
asio::awaitable<void> handle_uinput_loop(asio::ip::tcp::socket connection, InputChannelClient client,
                                         InputChannelEnvironment environment);

}  // namespace lumenfold::transport::wifi
