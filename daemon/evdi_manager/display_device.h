#pragma once
// The kernel-facing seam of the virtual display: the libevdi calls the daemon makes, as two small
// interfaces. The shipped daemon binds libevdi (libevdi_binding.h); tests bind a simulated display.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace lumenfold::evdi_manager {

// evdi_check_device's answer for a DRM card number.
enum class DeviceStatus { available, unrecognized, not_present };

struct LibraryVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// A mode the compositor set on the virtual monitor (evdi_mode).
struct DisplayMode {
    int width = 0;
    int height = 0;
    int refresh_rate = 0;
    int bits_per_pixel = 0;
    std::uint32_t pixel_format = 0;  // DRM fourcc as reported, possibly one the daemon does not know
};

struct DamageRect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Memory the daemon owns and lends to libevdi while registered (evdi_buffer).
struct BufferDescriptor {
    int id = 0;
    std::uint8_t* memory = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    DamageRect* rects = nullptr;
    int rect_capacity = 0;
};

// What libevdi's event callbacks report. Only mode changes and update-ready notifications are used.
struct DisplayEvent {
    enum class Kind { mode_changed, update_ready, dpms, crtc_state, cursor_set, cursor_move, ddcci_data };
    Kind kind = Kind::dpms;
    DisplayMode mode;   // mode_changed
    int buffer_id = 0;  // update_ready
    int value = 0;      // dpms mode, crtc state
};

enum class EventWait { event, timeout, closed };

// One opened EVDI device node (an evdi_handle). Destroying it closes the node (evdi_close).
// Only the capture thread calls it.
class DisplayHandle {
public:
    virtual ~DisplayHandle() = default;

    virtual void connect(std::span<const std::uint8_t> edid, std::uint32_t pixel_area_limit) = 0;
    virtual void disconnect() = 0;

    // The event worker: waits on the event descriptor and turns callbacks into queued events.
    virtual bool start_events() = 0;
    virtual void stop_events() = 0;
    // The next queued event, waiting at most `max_wait`; `closed` once the worker has ended.
    virtual EventWait next_event(std::chrono::steady_clock::duration max_wait, DisplayEvent& out) = 0;

    virtual void register_buffer(const BufferDescriptor& buffer) = 0;
    virtual void unregister_buffer(int buffer_id) = 0;
    // True when an update is ready now; false means an update-ready event will follow.
    virtual bool request_update(int buffer_id) = 0;
    // Copies the pending update into the registered buffer; returns the number of damage rects.
    virtual int grab_pixels(DamageRect* rects, int capacity) = 0;
};

// The device-level calls of libevdi.
class DisplayDriver {
public:
    virtual ~DisplayDriver() = default;
    virtual DeviceStatus check_device(int card_number) = 0;
    virtual LibraryVersion library_version() = 0;
    // nullptr when no handle could be opened.
    virtual std::unique_ptr<DisplayHandle> open(int card_number) = 0;
};

}  // namespace lumenfold::evdi_manager
