#pragma once
// The client-to-daemon half of a streaming connection: 14-byte input records become touches,
// pen contacts and scrolls on the virtual input devices. Finger lifts are held back 150 ms so
// that a lift followed at once by a nearby contact continues the same touch; the host's touchpads
// are held from a contact until a second after the last one. A request for the
// recommended preset stores it and ends the connection, so the client reconnects with it.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/time/clock.h"
#include "daemon/uinput/uinput_device.h"

namespace lumenfold::transport::wifi {

inline constexpr std::chrono::milliseconds kReleaseDebounce{150};
// A contact further than this (squared, in client units) from a held-back lift is a new touch.
inline constexpr std::uint64_t kSameTouchDistanceSquared = 4'000'000;

// Keeps the host's own touchpads and compositor quiet while the tablet is used.
class InputGuards {
public:
    virtual ~InputGuards() = default;
    // A finger or pen touches the tablet: hold the host's touchpads.
    virtual void contact() = 0;
    // How long until the touchpads are due to be let go; nothing while none are held.
    virtual std::optional<std::chrono::steady_clock::duration> time_until_release() = 0;
    // Lets the touchpads go once their time has come.
    virtual void release_if_idle() = 0;
};

struct InputChannelEnvironment {
    std::function<Result<uinput::UinputDevice>(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                                               std::uint32_t max_height)>
        create_device;
    // Has the desktop bind the new devices to the virtual output (in the background).
    std::function<void()> start_input_mapping;
    std::function<std::unique_ptr<InputGuards>()> create_guards;
    std::function<std::filesystem::path()> config_file;
    // The time a held-back lift and the touchpads' hold are measured in.
    Clock* clock = &real_clock();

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
