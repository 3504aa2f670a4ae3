#include "daemon/inhibitor/xfwm_compositor_guard.h"

#include <utility>

#include "common/log/log.h"
#include "common/session/run_as_user.h"
#include "common/text/text.h"

namespace lumenfold::inhibitor {
namespace {

process::Command compositing_query(const XfwmCompositorGuard::CommandPreparer& prepare, std::vector<std::string> extra) {
    process::Command command = prepare("xfconf-query");
    for (const char* arg : {"-c", "xfwm4", "-p", "/general/use_compositing"}) command.args.emplace_back(arg);
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    return command;
}

// Sets the property, ignoring whether the tool could start and how it ended.
void set_compositing(const XfwmCompositorGuard::CommandPreparer& prepare, const char* value) {
    (void)process::run(compositing_query(prepare, {"-s", value}));
}

}  // namespace

XfwmCompositorGuard::XfwmCompositorGuard()
    : XfwmCompositorGuard([](const std::string& program) { return session::command_as_user(program); }) {}

XfwmCompositorGuard::XfwmCompositorGuard(CommandPreparer prepare) : prepare_(std::move(prepare)) {
    auto query = process::run(compositing_query(prepare_, {}));
    if (!query) return;  // no xfconf-query: not an Xfwm desktop
    // The exit status says nothing useful: on other desktops the tool prints an error instead.
    if (text::trim(query->stdout_text()) != "true") return;
    log::daemon().info("XFWM4 compositor is enabled. Disabling it to prevent EVDI desktop lag...");
    set_compositing(prepare_, "false");
    active_ = true;
}

XfwmCompositorGuard::XfwmCompositorGuard(XfwmCompositorGuard&& other) noexcept
    : prepare_(std::move(other.prepare_)), active_(std::exchange(other.active_, false)) {}

XfwmCompositorGuard::~XfwmCompositorGuard() {
    // Only a guard that found compositing on turns it on again.
    if (!active_) return;
    log::daemon().info("Restoring XFWM4 compositor state...");
    set_compositing(prepare_, "true");
}

}  // namespace lumenfold::inhibitor
