/*
 * Finds an input device's evdev node by name through sysfs, opens it read-only and non-blocking,
 * and rebuilds one touch contact from the raw events. open retries every 100 ms until its
 * deadline. It uses the multi-touch position axes when the device reports ABS_MT_POSITION_X with a
 * positive maximum, and ABS_X/ABS_Y otherwise. The constructor caches each axis maximum for
 * scaling. next_contact polls and reads one input_event at a time until a BTN_TOUCH press is
 * followed by its release. The object owns the descriptor: a move leaves the source at -1, so only
 * one destructor closes it.
 */
#include "tests/vm/evdev_watch.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "common/text/text.h"

namespace lumenfold::vm {
namespace {

using Clock = std::chrono::steady_clock;

// Only entries named "event…" are considered, and the first whose trimmed device/name line equals
// name wins. If the directory can't be opened, error is set, the loop body never runs and nullopt
// is returned.
std::optional<std::string> event_node_named(const std::string& name) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/input", error)) {
        const auto node = entry.path().filename().string();
        if (!node.starts_with("event")) continue;
        std::ifstream file(entry.path() / "device" / "name");
        std::string line;
        if (std::getline(file, line) && text::trimmed(line) == name) return "/dev/input/" + node;
    }
    return std::nullopt;
}

bool has_axis(int fd, int axis) {
    input_absinfo info{};
    return ::ioctl(fd, EVIOCGABS(axis), &info) == 0 && info.maximum > 0;
}

int axis_maximum(int fd, int axis) {
    input_absinfo info{};
    // Falling back to 1 keeps share from ever dividing by zero.
    if (::ioctl(fd, EVIOCGABS(axis), &info) != 0 || info.maximum <= 0) return 1;
    return info.maximum;
}

// Multiplying in long long keeps value*1000 from overflowing int. The result is truncated, e.g.
// value 16383 with maximum 32767 gives 499.
int share(int value, int maximum) { return static_cast<int>(static_cast<long long>(value) * 1000 / maximum); }

}  // namespace

EvdevWatch::EvdevWatch(int fd, int x_axis, int y_axis)
    : fd_(fd), x_axis_(x_axis), y_axis_(y_axis), x_max_(axis_maximum(fd, x_axis)), y_max_(axis_maximum(fd, y_axis)) {}

EvdevWatch::EvdevWatch(EvdevWatch&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), x_axis_(other.x_axis_), y_axis_(other.y_axis_), x_max_(other.x_max_), y_max_(other.y_max_) {}

EvdevWatch::~EvdevWatch() {
    if (fd_ >= 0) ::close(fd_);
}

Result<EvdevWatch> EvdevWatch::open(const std::string& name, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (auto node = event_node_named(name)) {
            // udev may still be setting the node up; retry until the deadline.
            const int fd = ::open(node->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // Multi-touch is chosen only when the device answers for ABS_MT_POSITION_X with a
                // positive maximum.
                const bool multi_touch = has_axis(fd, ABS_MT_POSITION_X);
                return EvdevWatch(fd, multi_touch ? ABS_MT_POSITION_X : ABS_X, multi_touch ? ABS_MT_POSITION_Y : ABS_Y);
            }
        }
        // The deadline is checked only after an attempt, so even a zero timeout scans once.
        if (Clock::now() >= deadline) return fail("no readable input device named \"" + name + "\"");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Result<ObservedContact> EvdevWatch::next_contact(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    ObservedContact contact;
    bool touching = false;
    int x = -1;
    int y = -1;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail(touching ? "the contact was never lifted" : "no contact arrived");
        pollfd entry{fd_, POLLIN, 0};
        // On a timeout or a poll error the loop recomputes the time left, so it ends at the
        // deadline check.
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
        input_event event{};
        const ssize_t got = ::read(fd_, &event, sizeof event);
        // EAGAIN can occur because the node was opened with O_NONBLOCK.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got != static_cast<ssize_t>(sizeof event)) return fail(std::string("reading events: ") + std::strerror(errno));
        if (event.type == EV_ABS && event.code == x_axis_) x = share(event.value, x_max_);
        if (event.type == EV_ABS && event.code == y_axis_) y = share(event.value, y_max_);
        if (event.type == EV_ABS && event.code == ABS_PRESSURE) contact.max_pressure = std::max(contact.max_pressure, event.value);
        if (event.type == EV_KEY && event.code == BTN_TOOL_PEN && event.value == 1) contact.pen_tool = true;
        if (event.type == EV_KEY && event.code == BTN_TOUCH && event.value == 1) touching = true;
        // A release counts only after a press was seen, so a release left over from an earlier
        // contact is skipped.
        if (event.type == EV_KEY && event.code == BTN_TOUCH && event.value == 0 && touching) {
            touching = false;
            contact.last_x = x;
            contact.last_y = y;
            // Reports end with a sync: the position of the touch-down report is the first one kept.
            return contact;
        }
        // The first sync after the press fixes the starting position. If no position has arrived
        // yet, x stays -1 and a later sync records it instead.
        if (event.type == EV_SYN && touching && contact.first_x < 0) {
            contact.first_x = x;
            contact.first_y = y;
        }
    }
}

}  // namespace lumenfold::vm
