// The shipped bindings of the streaming server: the desktop user's settings and session, the
// EVDI device, FFmpeg, /dev/uinput, adb and ip.
#include "common/config/config.h"
#include "common/log/log.h"
#include "common/output/input_mapping.h"
#include "common/output/setup_display_output.h"
#include "common/session/user_context.h"
#include "common/status/encoder_status_file.h"
#include "daemon/encoder/encoder.h"
#include "daemon/evdi_manager/daemon_output_env.h"
#include "daemon/inhibitor/touchpad_inhibitor.h"
#include "daemon/inhibitor/xfwm_compositor_guard.h"
#include "daemon/transport/wifi/host_link.h"
#include "daemon/transport/wifi/server.h"

namespace lumenfold::transport::wifi {
namespace {

// The host's touchpads grabbed while the tablet is touched, Xfwm compositing off for the connection.
class DesktopInputGuards final : public InputGuards {
public:
    void contact() override { touchpads_.contact(); }
    std::optional<std::chrono::steady_clock::duration> time_until_release() override { return touchpads_.time_until_release(); }
    void release_if_idle() override { touchpads_.release_if_idle(); }

private:
    inhibitor::TouchpadInhibitor touchpads_;
    inhibitor::XfwmCompositorGuard compositor_;
};

// The desktop may see the new devices late: bind them now, after 2.5 s and after 2 s more; a
// desktop that has not listed them by then (sway took half a minute on an emulated machine) is
// asked again for about a minute.
void map_input_devices_three_times() {
    constexpr int kPausesMs[] = {2500, 2000};
    constexpr int kLatePausesMs[] = {5000, 10000, 15000, 20000};
    output::apply_virtual_input_mapping(evdi_manager::daemon_output_env(), kPausesMs, kLatePausesMs);
}

}  // namespace

SessionEnvironment SessionEnvironment::real() {
    return SessionEnvironment{
        .load_settings = [] { return config::load_config(); },
        .display_backend = [] { return session::detect_display_backend(); },
        .env_flag = [](const char* name) { return wifi::env_flag(name); },
        .run_capture = [](std::shared_ptr<evdi_manager::FrameHandOver> frames, evdi_manager::StopFlag stop, std::uint32_t width,
                          std::uint32_t height, std::uint32_t fps) {
            evdi_manager::EvdiManager manager(width, height);
            return manager.run_capture_loop(std::move(frames), std::move(stop), fps);
        },
        .open_encoder = ffmpeg_encoder_factory(),
        // A status file that cannot be written only leaves the shell's display stale; something
        // planted in its place is worth a warning.
        .publish_encoder_status =
            [](std::string_view name, std::string_view codec) {
                const auto written = status::write_encoder_status(name, codec, session::resolve_user_context().uid);
                if (!written && written.error().refused) log::daemon().warn("Encoder status not published: {}", written.error().message);
            },
    };
}

InputChannelEnvironment InputChannelEnvironment::real() {
    return InputChannelEnvironment{
        .create_device = [](std::uint32_t width, std::uint32_t height, std::uint32_t max_width, std::uint32_t max_height) {
            return uinput::UinputDevice::create(width, height, max_width, max_height);
        },
        .start_input_mapping = [] { output::start_detached_thread("lumenfold-input-map", map_input_devices_three_times); },
        .create_guards = []() -> std::unique_ptr<InputGuards> { return std::make_unique<DesktopInputGuards>(); },
        .config_file = [] { return config::config_path(); },
    };
}

ServerEnvironment ServerEnvironment::real() {
    return ServerEnvironment{
        .session = SessionEnvironment::real(),
        .input = InputChannelEnvironment::real(),
        .config_file = [] { return config::config_path(); },
        .user_context = [] { return session::resolve_user_context(); },
        .display_backend = [] { return session::detect_display_backend(); },
        .desktop_family = [] { return session::detect_desktop_family(); },
        .os_id = [] { return session::detect_os_id(); },
        .hardware_encoder_available = [] { return encoder::Encoder::is_hardware_available(); },
        .is_usb_available = [] { return wifi::is_usb_available(); },
        .host_ip_address = [] { return wifi::get_host_ip_address(); },
        .is_evdi_available = [] { return evdi_manager::EvdiManager::is_evdi_available(); },
        .setup_display_output = [](std::uint32_t width, std::uint32_t height) {
            output::setup_display_output(evdi_manager::daemon_output_env(), width, height);
        },
        .wifi_approvals = [] { return approval::WifiApprovals::for_desktop_user(); },
        .listening = {},
    };
}

}  // namespace lumenfold::transport::wifi
