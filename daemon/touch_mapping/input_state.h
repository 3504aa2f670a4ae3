#pragma once
// Process-wide input state, alive for the whole process. Plain atomics without locks: a reader
// may see a mix of old and new mapping values for one report, which is harmless.
#include <atomic>
#include <cstdint>

namespace lumenfold::touch_mapping {

// Where the virtual output lies on the desktop that the touchscreen spans (written by the
// desktop's input mapping on KDE). A zero width or height means "no desktop mapping".
inline std::atomic<std::int32_t> TOUCH_OFFSET_X{0};
inline std::atomic<std::int32_t> TOUCH_OFFSET_Y{0};
inline std::atomic<std::uint32_t> TOUCH_DESKTOP_W{0};
inline std::atomic<std::uint32_t> TOUCH_DESKTOP_H{0};

// The virtual output mirrors the primary display (set by the session parameters).
inline std::atomic<bool> IS_MIRROR_MODE{false};

// Set by every injected touch or scroll, cleared by the capture loop when it looks: tells the
// capture loop to go back to its fast update rate. Relaxed ordering is enough.
inline std::atomic<bool> USER_INPUT_ACTIVE{false};

}  // namespace lumenfold::touch_mapping
