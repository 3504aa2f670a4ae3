#include "daemon/transport/wifi/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "common/config/config.h"
#include "common/log/log.h"
#include "daemon/core/blocking_jobs.h"
#include "daemon/core/periodic.h"
#include "daemon/core/runtime.h"
#include "daemon/transport/wifi/admission.h"
#include "daemon/transport/wifi/deadline_io.h"
#include "daemon/transport/wifi/protocol.h"
#include "daemon/transport/wifi/session_parameters.h"
#include "daemon/transport/wifi/stream_writer.h"
#include "daemon/transport/wifi/usb_watcher.h"

namespace lumenfold::transport::wifi {
namespace {

using namespace asio::experimental::awaitable_operators;
using Steady = std::chrono::steady_clock;

constexpr float kScaleTolerance = 1.1920929e-7f;

void close_connection(asio::ip::tcp::socket& connection) {
    asio::error_code ignored;
    connection.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection.close(ignored);
}

// The device is remembered at the address it was admitted with, never at one it merely claims.
ClientCapabilities capabilities_of(const ClientRequest& request) {
    return ClientCapabilities{request.model, request.remembered_address, request.max_width, request.max_height, request.max_fps,
                              request.codec_negotiation};
}

// The input task of one streaming connection, on a strand of its own with its own descriptor of
// the connection (the read half), so that reading never touches the server's write half.
class InputTask {
public:
    static Result<std::unique_ptr<InputTask>> start(asio::ip::tcp::socket& connection, InputChannelClient client,
                                                    InputChannelEnvironment environment) {
        const int duplicate = ::fcntl(connection.native_handle(), F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0) return fail(std::error_code(errno, std::generic_category()).message());
        auto strand = core::new_strand(connection.get_executor());
        asio::error_code error;
        asio::ip::tcp::socket read_half(strand);
        read_half.assign(connection.local_endpoint(error).protocol(), duplicate, error);
        if (error) {
            ::close(duplicate);
            return fail(error.message());
        }
        std::unique_ptr<InputTask> task(new InputTask(strand));
        asio::co_spawn(strand, handle_uinput_loop(std::move(read_half), std::move(client), std::move(environment)),
                       // The handler keeps the signal alive: the task's slot points into it until the task ends.
                       asio::bind_cancellation_slot(task->cancel_->slot(), [done = task->done_, keep = task->cancel_](std::exception_ptr) {
                           done->store(true);
                       }));
        return task;
    }

    bool finished() const { return done_->load(); }

    // Aborts the task at its next wait.
    void abort() {
        asio::post(strand_, [cancel = cancel_] { cancel->emit(asio::cancellation_type::terminal); });
    }

private:
    explicit InputTask(asio::any_io_executor strand) : strand_(std::move(strand)) {}

    asio::any_io_executor strand_;
    std::shared_ptr<asio::cancellation_signal> cancel_ = std::make_shared<asio::cancellation_signal>();
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

// The WiFi address that a USB client reported (empty unless a literal IP address), compared with
// the address a newcomer is observed at.
struct UsbPriority {
    std::string address;
    Steady::time_point deadline;

    bool claimed_by(const ClientRequest& newcomer, const Clock& clock) const {
        return !address.empty() && newcomer.peer_address == address && clock.now() < deadline;
    }
};

class WifiServer {
public:
    WifiServer(ServerEnvironment environment, RequestQueue& requests) : env_(std::move(environment)), requests_(requests) {}

    asio::awaitable<void> run() { co_await (serve() || keep_usb_tunnel_while_idle()); }

private:
    asio::awaitable<void> serve() {
        while (true) {
            std::optional<ClientRequest> request;
            if (pending_) {
                request = std::move(pending_);
                pending_.reset();
            } else {
                log::daemon().info("Awaiting connection from channel...");
                idle_ = true;
                request = co_await requests_.receive();
                idle_ = false;
                if (!request) co_return;
                auto admitting = admit(*request);  // named: GCC 12 destroys co_await temporaries twice
                if (!co_await std::move(admitting)) continue;
            }
            co_await handle_request(std::move(*request));
        }
    }

    // While nobody streams, a phone plugged in by USB gets its reverse tunnel.
    asio::awaitable<void> keep_usb_tunnel_while_idle() {
        auto running = std::make_shared<std::atomic<bool>>(false);
        while (true) {
            co_await core::pause(env_.idle_usb_check_interval);
            if (!idle_ || running->exchange(true)) continue;
            asio::post(core::blocking_pool(), [check = env_.is_usb_available, running] {
                (void)check();
                running->store(false);
            });
        }
    }

    asio::awaitable<void> handle_request(ClientRequest request) {
        log::daemon().info("Connection handshake received: model='{}', client_wifi_ip='{}', max_size={}x{}, max_fps={}", request.model,
                           request.client_wifi_ip, request.max_width, request.max_height, request.max_fps);
        // The user's session and its backend may need /proc and a desktop tool: asked off the strand.
        auto ask_desktop = [user_context = env_.user_context, display_backend = env_.display_backend] {
            return std::pair(user_context(), display_backend());
        };
        auto asking = core::run_blocking(std::move(ask_desktop));
        auto asked = co_await std::move(asking);
        if (!asked) {
            log::daemon().error("Failed to look at the desktop session: {}", asked.error().message);
            close_connection(request.stream);
            co_return;
        }
        const auto [context, backend] = std::move(*asked);
        const SessionDesktop desktop{backend, uses_x11_physical_scaling(context), env_.hardware_encoder_available};
        const auto config_file = env_.config_file();
        // Named first: GCC 12 destroys temporaries of a co_await expression twice.
        auto derive = [client = capabilities_of(request), desktop, config_file] { return prepare_session_parameters(client, desktop, config_file); };
        auto deriving = core::run_blocking(std::move(derive));
        auto derived = co_await std::move(deriving);
        if (!derived) {
            log::daemon().error("Failed to derive the session parameters: {}", derived.error().message);
            close_connection(request.stream);
            co_return;
        }
        SessionParameters parameters = std::move(*derived);

        if (session_ && !reuse_session(parameters, backend)) co_await release_session();
        if (!session_) {
            auto open = [width = parameters.width, height = parameters.height, fps = parameters.fps, environment = env_.session] {
                return start_session(width, height, fps, environment);
            };
            auto opening = core::run_blocking(std::move(open));
            auto opened = co_await std::move(opening);
            if (!opened) log::daemon().error("Failed to start the session: {}", opened.error().message);
            session_ = opened ? std::move(*opened) : nullptr;
            if (!session_) {
                log::daemon().warn("Failed to start streaming session!");
                close_connection(request.stream);
                co_return;
            }
            active_.size = geometry::DisplaySize{parameters.width, parameters.height};
            active_.fps = parameters.fps;
            active_.scale = parameters.scale;
        }

        if (!co_await send_response(request, parameters)) co_return;
        if (!env_.is_evdi_available()) {
            log::daemon().warn("EVDI kernel module is missing. Sending fatal error frame to client...");
            const auto fatal = protocol::encode_control(protocol::ControlCommand::evdi_missing);
            const auto limit = stream_write_limit(parameters.settings.latency_threshold_ms);
            if (const auto error = co_await write_within(request.stream, asio::buffer(fatal), limit); error)
                log::daemon().warn("Failed to send EVDI error frame: {}", error.message());
            close_connection(request.stream);
            co_return;
        }
        co_await stream(std::move(request), parameters, backend, desktop.x11_physical_scaling, config_file);
    }

    // Ends the active session off the strand: its release stops and joins the capture and
    // encoding threads, which may take up to their deadline. The server waits for it, so the
    // next session never opens the display device while the old one still holds it.
    asio::awaitable<void> release_session() {
        active_.clear();
        if (!session_) co_return;
        auto release = [ending = std::move(session_)]() mutable {
            ending.reset();
            return true;
        };
        auto releasing = core::run_blocking(std::move(release));
        if (auto released = co_await std::move(releasing); !released)
            log::daemon().error("Failed to release the session: {}", released.error().message);
    }

    // Readies the active session for a new client; false (saying why) when it cannot serve these
    // parameters and must be recreated.
    bool reuse_session(const SessionParameters& parameters, session::DisplayBackend backend) {
        bool mismatch = false;
        const geometry::DisplaySize wanted{parameters.width, parameters.height};
        if (active_.size != wanted) {
            mismatch = true;
            const auto active = active_.size.value_or(geometry::DisplaySize{});
            log::daemon().info("Resolution mismatch (active: {}x{}, requested: {}x{}). Recreating session...", active.width, active.height,
                               wanted.width, wanted.height);
        }
        if (active_.fps != parameters.fps) {
            mismatch = true;
            log::daemon().info("Refresh rate mismatch (active: {}Hz, requested: {}Hz). Recreating session...", active_.fps.value_or(0),
                               parameters.fps);
        }
        if (!active_.scale || std::fabs(*active_.scale - parameters.scale) > kScaleTolerance) {
            mismatch = true;
            log::daemon().info("Scale mismatch (active: {:.3f}, requested: {:.3f}). Recreating session...", active_.scale.value_or(0.0f),
                               parameters.scale);
        }
        if (mismatch) {
            log::daemon().info("Recreating session on {}; preserving the virtual output state during reconfiguration.",
                               session::display_backend_name(backend));
            return false;
        }
        session_->discard_queued_packets();
        session_->request_key_frame();
        session_->set_bitrate_and_preset(parameters.settings.bitrate, parameters.settings.encoder_preset);
        return true;
    }

    asio::awaitable<bool> send_response(ClientRequest& request, const SessionParameters& parameters) {
        // The address, the session and the OS name come from tools, /proc and files: asked off the strand.
        auto describe_host = [host_ip = env_.host_ip_address, user_context = env_.user_context, family = env_.desktop_family,
                              os_id = env_.os_id] {
            return protocol::host_text(host_ip().value_or("127.0.0.1"), user_context().session_type,
                                       session::desktop_family_name(family()), os_id());
        };
        auto describing = core::run_blocking(std::move(describe_host));
        auto described = co_await std::move(describing);
        if (!described) {
            log::daemon().error("Failed to describe the host: {}", described.error().message);
            close_connection(request.stream);
            co_return false;
        }
        const std::string host = std::move(*described);
        log::daemon().info("Sending resolution handshake confirmation: {}x{}, host_ip: {}", parameters.width, parameters.height, host);
        protocol::HandshakeResponse response{parameters.width, parameters.height, host, std::nullopt};
        if (request.codec_negotiation) response.codec = session_->codec_id();
        const auto bytes = protocol::encode_response(response);
        const auto limit = stream_write_limit(parameters.settings.latency_threshold_ms);
        if (const auto error = co_await write_within(request.stream, asio::buffer(bytes), limit); error) {
            log::daemon().warn("Failed to write handshake response: {}", error.message());
            close_connection(request.stream);
            co_return false;
        }
        co_return true;
    }

    asio::awaitable<void> stream(ClientRequest request, const SessionParameters& parameters, session::DisplayBackend backend,
                                 bool x11_scaling, const std::filesystem::path& config_file) {
        auto input = InputTask::start(request.stream,
                                      InputChannelClient{request.model, parameters.width, parameters.height, request.max_width,
                                                         request.max_height},
                                      env_.input);
        if (!input) {
            log::daemon().warn("Failed to start the input channel: {}", input.error().message);
            co_await end_stream(request, backend, config_file);
            co_return;
        }
        std::optional<UsbWatcher> usb;
        if (!request.is_usb) usb.emplace(env_.is_usb_available, env_.streaming_usb_check_interval);
        stream_settings_ = stream_settings_at_start(parameters.settings, request.model);
        SettingsFileWatch watch(config_file);
        auto remember = [&watch] {
            watch.remember_current();
            return true;
        };
        auto remembering = core::run_blocking(std::move(remember));
        (void)co_await std::move(remembering);
        // The warning is written to the settings file by the blocking pool, never on this strand.
        StreamWriter writer(request.stream, parameters.settings.latency_threshold_ms, [config_file, model = request.model] {
            asio::post(core::blocking_pool(), [config_file, model] { mark_quality_warning(config_file, model); });
        });
        // Newcomers are arbitrated while the packets go out, so a take-over never waits for a
        // client that has stopped reading: it ends the stream at once, cutting off a write.
        co_await (send_stream(writer, **input, usb, watch, request.model, x11_scaling, parameters.software_encoding) ||
                  arbitrate_newcomers_until_take_over());
        usb.reset();
        (*input)->abort();
        co_await end_stream(request, backend, config_file);
    }

    // The stream loop: packets and keepalives until the stream ends.
    asio::awaitable<void> send_stream(StreamWriter& writer, const InputTask& input, const std::optional<UsbWatcher>& usb,
                                      SettingsFileWatch& watch, const std::string& model, bool x11_scaling, bool software_encoding) {
        auto last_check = Steady::now();
        while (true) {
            if (input.finished()) {
                log::daemon().info("Uinput reader task finished, terminating stream loop.");
                co_return;
            }
            if (Steady::now() - last_check >= env_.settings_check_interval) {
                last_check = Steady::now();
                auto applying = apply_settings_changes(watch, model, x11_scaling, software_encoding);
                if (!co_await std::move(applying)) co_return;
            }
            if (input.finished()) {
                log::daemon().warn("Uinput control connection terminated by client. Ending streaming session.");
                co_return;
            }
            if (co_await writer.packet_step(session_->packets()) == StreamStep::end_stream) co_return;
            if (usb && usb->usb_seen()) {
                log::daemon().info("USB connected while streaming on WiFi. Disconnecting WiFi to switch to USB.");
                co_return;
            }
        }
    }

    // Requests that arrive while a client streams: each is turned away, or wins a take-over,
    // which ends the stream.
    asio::awaitable<void> arbitrate_newcomers_until_take_over() {
        // A newcomer received just as the stream ends on its own is still arbitrated, not dropped.
        co_await asio::this_coro::throw_if_cancelled(false);
        while (!pending_) {
            auto newcomer = co_await requests_.receive();
            if (!newcomer) co_return;  // the stream has ended, or the listener is going away
            co_await arbitrate(std::move(*newcomer));
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
        }
    }

    // False when the change needs a new session: it is dropped and the client reconnects.
    asio::awaitable<bool> apply_settings_changes(SettingsFileWatch& watch, const std::string& model, bool x11_scaling,
                                                 bool software_encoding) {
        // The settings file lives in the user's home: looked at and read off the strand.
        auto read_if_changed = [&watch]() -> std::optional<config::Config> {
            if (!watch.changed()) return std::nullopt;
            return config::load_config_from(watch.file());
        };
        auto reading = core::run_blocking(std::move(read_if_changed));
        auto read = co_await std::move(reading);
        if (!read) {
            log::daemon().warn("Failed to read the settings file: {}", read.error().message);
            co_return true;
        }
        if (!*read) co_return true;
        const LiveSettingsDecision decision = check_live_settings(**read, model, x11_scaling, active_, stream_settings_, software_encoding);
        if (decision.reconnect) {
            co_await release_session();
            co_return false;
        }
        if (decision.push_bitrate_preset) session_->set_bitrate_and_preset(decision.bitrate, decision.encoder_preset);
        if (decision.reconfigure_display)
            core::start_detached_job([setup = env_.setup_display_output, size = decision.display_size] { setup(size.width, size.height); });
        co_return true;
    }

    // Decides whether the request may stream at all (USB client, approved WiFi device, or the
    // open setting); a refused one gets the busy frame and is closed, as any busy client.
    asio::awaitable<bool> admit(ClientRequest& request) {
        asio::error_code peer_error, local_error;
        AdmissionRequest facts{request.model, request.client_wifi_ip, request.stream.remote_endpoint(peer_error),
                               request.stream.local_endpoint(local_error), request.is_usb};
        if (peer_error || local_error) {
            close_connection(request.stream);  // already gone
            co_return false;
        }
        // The desktop user's context, /proc and the approval files: all looked at off the strand.
        auto decide = [facts = std::move(facts), proc_root = env_.proc_root, user_context = env_.user_context,
                       config_file = env_.config_file(), approvals = env_.wifi_approvals] {
            const AdmissionSources sources{.proc_root = proc_root,
                                           .desktop_uid = user_context().uid,
                                           .config_file = config_file,
                                           .approvals = approvals};
            return admit_client(facts, sources);
        };
        auto deciding = core::run_blocking(std::move(decide));
        auto decided = co_await std::move(deciding);
        if (!decided) {
            log::daemon().error("Failed to decide on the connection: {}", decided.error().message);
            close_connection(request.stream);
            co_return false;
        }
        const Admission admission = std::move(*decided);
        request.is_usb = admission.is_usb;
        request.peer_address = admission.peer_address;
        request.remembered_address = admission.remembered_address;
        if (!admission.admitted) co_await refuse_as_busy(request);
        co_return admission.admitted;
    }

    asio::awaitable<void> arbitrate(ClientRequest newcomer) {
        auto admitting = admit(newcomer);  // named: GCC 12 destroys co_await temporaries twice
        if (!co_await std::move(admitting)) co_return;
        if (newcomer.is_usb) {
            log::daemon().info("New USB connection taking over WiFi session!");
            pending_ = std::move(newcomer);
            co_return;
        }
        if (priority_ && priority_->claimed_by(newcomer, *env_.clock)) {
            log::daemon().info("Priority client (recently disconnected USB) taking over WiFi session!");
            pending_ = std::move(newcomer);
            co_return;
        }
        log::daemon().info("Rejecting new WiFi connection, stream is busy.");
        co_await refuse_as_busy(newcomer);
    }

    static asio::awaitable<void> refuse_as_busy(ClientRequest& request) {
        const auto busy = protocol::encode_control(protocol::ControlCommand::stream_busy);
        // Within the shortest stream write limit: a refused peer never holds the server either.
        (void)co_await write_within(request.stream, asio::buffer(busy), stream_write_limit(0));
        close_connection(request.stream);
    }

    asio::awaitable<void> end_stream(ClientRequest& request, session::DisplayBackend backend, const std::filesystem::path& config_file) {
        auto forget_active_device = [config_file] {
            config::Config settings = config::load_config_from(config_file);
            settings.active_device_model.clear();
            return config::save_config_to(settings, config_file);
        };
        auto forgetting = core::run_blocking(std::move(forget_active_device));
        if (auto forgotten = co_await std::move(forgetting); !forgotten)
            log::daemon().warn("Failed to clear the active device in the settings: {}", forgotten.error().message);
        if (request.is_usb) {
            log::daemon().info("USB connection ended. Setting priority for WiFi fallback for this IP: {}", request.remembered_address);
            priority_ = UsbPriority{request.remembered_address, env_.clock->now() + env_.usb_priority_window};
        }
        log::daemon().warn("Client disconnected or stream ended. Dropping active session to ensure clean reconnection.");
        co_await release_session();
        if (backend == session::DisplayBackend::GnomeMutter) co_await core::pause(env_.gnome_pause_after_stream);
        close_connection(request.stream);
    }

    static void mark_quality_warning(const std::filesystem::path& config_file, const std::string& model) {
        config::Config settings = config::load_config_from(config_file);
        if (auto* device = config::find_device(settings, model)) device->quality_warning = true;
        (void)config::save_config_to(settings, config_file);
    }

    ServerEnvironment env_;
    RequestQueue& requests_;
    std::unique_ptr<ActiveSession> session_;
    ActiveParameters active_;
    ActiveStreamSettings stream_settings_;
    std::optional<UsbPriority> priority_;
    std::optional<ClientRequest> pending_;
    bool idle_ = false;
};

}  // namespace

asio::awaitable<void> start_wifi_server(ListenAddress address) { co_await start_wifi_server(std::move(address), ServerEnvironment::real()); }

asio::awaitable<void> start_wifi_server(ListenAddress address, ServerEnvironment environment) {
    auto listener = Listener::bind(co_await asio::this_coro::executor, address);
    if (!listener) co_return;
    if (environment.listening) environment.listening((*listener)->port());
    WifiServer server(std::move(environment), (*listener)->requests());
    // The accept loop lives exactly as long as this server instance.
    co_await ((*listener)->accept_loop() || server.run());
}

}  // namespace lumenfold::transport::wifi
