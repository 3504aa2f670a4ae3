#include "common/session/backend_cache.h"

#include <chrono>

namespace lumenfold::session {

DisplayBackendCache::DisplayBackendCache(std::function<UserContext()> context, Clock& clock)
    : context_(std::move(context)), clock_(&clock) {}

DisplayBackend DisplayBackendCache::get() {
    const UserContext context = context_();
    {
        std::lock_guard lock(mutex_);
        if (decision_ && decision_->context == context) {
            // The same lifetime as the user context cache: elapsed whole seconds at most 59.
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - decision_->decided_at);
            if (age.count() <= 59) return decision_->backend;
        }
    }
    const DisplayBackend backend = detect_display_backend(context);
    std::lock_guard lock(mutex_);
    decision_ = Decision{context, backend, clock_->now()};  // two deciders at once: the later store wins
    return backend;
}

DisplayBackendCache& cached_display_backend() {
    static DisplayBackendCache cache;
    return cache;
}

}  // namespace lumenfold::session
