#pragma once
// XfwmCompositorGuard switches the Xfwm window manager's compositing off for a connection when it
// is on (compositing makes the virtual desktop lag) and back on when the guard is dropped. On
// other desktops xfconf-query is absent or says something else, and the guard does nothing.
#include <functional>
#include <string>

#include "common/process/process.h"

namespace lumenfold::inhibitor {

class XfwmCompositorGuard {
public:
    // Prepares a run of a program in the desktop user's session.
    using CommandPreparer = std::function<process::Command(const std::string& program)>;

    // Never fails; waits for xfconf-query. Runs the tool through `command_as_user`.
    XfwmCompositorGuard();
    explicit XfwmCompositorGuard(CommandPreparer prepare);

    XfwmCompositorGuard(XfwmCompositorGuard&& other) noexcept;
    XfwmCompositorGuard& operator=(XfwmCompositorGuard&&) = delete;
    XfwmCompositorGuard(const XfwmCompositorGuard&) = delete;
    XfwmCompositorGuard& operator=(const XfwmCompositorGuard&) = delete;
    // Restores compositing when this guard switched it off.
    ~XfwmCompositorGuard();

    bool active() const { return active_; }

private:
    CommandPreparer prepare_;
    bool active_ = false;
};

}  // namespace lumenfold::inhibitor
