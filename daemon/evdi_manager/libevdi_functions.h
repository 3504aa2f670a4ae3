#pragma once
// The libevdi calls the binding makes, as a table of function pointers: the shipped daemon fills
// it with libevdi's own functions, so the binding's queue, worker and callbacks can run against
// any library with the same C interface.
#include <evdi_lib.h>

#include <cstdint>
#include <memory>

#include "daemon/evdi_manager/display_device.h"

namespace lumenfold::evdi_manager {

struct LibevdiFunctions {
    evdi_device_status (*check_device)(int device);
    evdi_handle (*open)(int device);
    void (*close)(evdi_handle handle);
    void (*connect)(evdi_handle handle, const unsigned char* edid, unsigned int edid_length, std::uint32_t pixel_area_limit,
                    std::uint32_t pixel_per_second_limit);
    void (*disconnect)(evdi_handle handle);
    void (*grab_pixels)(evdi_handle handle, evdi_rect* rects, int* num_rects);
    void (*register_buffer)(evdi_handle handle, evdi_buffer buffer);
    void (*unregister_buffer)(evdi_handle handle, int buffer_id);
    bool (*request_update)(evdi_handle handle, int buffer_id);
    void (*handle_events)(evdi_handle handle, evdi_event_context* context);
    evdi_selectable (*get_event_ready)(evdi_handle handle);
    void (*get_lib_version)(evdi_lib_version* version);
    void (*set_logging)(evdi_logging logging);
};

// libevdi's functions from the system library.
const LibevdiFunctions& system_libevdi();

// libevdi writes up to this many damage rectangles per grab.
inline constexpr int kMaxDamageRects = 16;
// Events wait here between the event worker and the capture thread; a full queue holds the
// worker (and so the kernel's events) back rather than dropping any.
inline constexpr std::size_t kEventQueueCapacity = 16;

// A display driver that calls `functions` (which must outlive it).
std::unique_ptr<DisplayDriver> make_libevdi_driver(const LibevdiFunctions& functions);

}  // namespace lumenfold::evdi_manager
