#pragma once
// The display backend of the desktop user's session, kept as long as a user context is cached
// (60 seconds): deciding it may run kscreen-doctor or wlr-randr, and the output layer, the touch
// mapping and the capture loop ask many times a second.
#include <functional>
#include <mutex>
#include <optional>

#include "common/session/user_context.h"
#include "common/time/clock.h"

namespace lumenfold::session {

class DisplayBackendCache {
public:
    explicit DisplayBackendCache(std::function<UserContext()> context = [] { return resolve_user_context(); },
                                 Clock& clock = real_clock());

    // The backend of the current context: decided again when the context has changed or the
    // decision is a minute old. Deciding runs without the lock.
    DisplayBackend get();

private:
    struct Decision {
        UserContext context;
        DisplayBackend backend;
        Clock::time_point decided_at;
    };

    std::function<UserContext()> context_;
    Clock* clock_;
    std::mutex mutex_;
    std::optional<Decision> decision_;
};

// The process-wide cache behind detect_display_backend().
DisplayBackendCache& cached_display_backend();

}  // namespace lumenfold::session
