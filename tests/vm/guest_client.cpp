// The tablet stand-in of the kernel integration test. It connects to the daemon like a USB
// client, decodes the video in the background and answers one command per line on standard
// input with one line on standard output, beginning with "ok" or "fail":
//
//   connect WIDTH HEIGHT FPS       handshake; prints the response
//   colour R G B SECONDS           waits for a picture, decoded after the command, whose sample
//                                  points all show that colour
//   tap X Y                        a finger tap at the given share of the client's size (0..1),
//                                  read back from the touchscreen's event node
//   pen X1 Y1 X2 Y2                a pen stroke between two points, read back from the pen's node
//   picture SECONDS                waits for a picture decoded after the command
//   frames                         pictures decoded so far and their size
//   silent SECONDS                 after a second's grace (a picture encoded before the command
//                                  may still be on its way), no picture arrives for SECONDS
//   close                          ends the connection
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/support/protocol_client.h"
#include "tests/vm/evdev_watch.h"
#include "tests/vm/video_decoder.h"

namespace lumenfold::vm {
namespace {

namespace protocol = transport::wifi::protocol;
using namespace std::chrono_literals;

constexpr int kColourTolerance = 40;

// Latest decoded picture, shared between the reader thread and the command loop.
struct StreamState {
    std::mutex mutex;
    std::condition_variable changed;
    long pictures = 0;
    long keepalives = 0;
    long congestion_warnings = 0;
    std::optional<DecodedPicture> latest;
    std::optional<std::string> ended;  // why the stream stopped
};

void read_stream(testing::ProtocolClient& client, VideoDecoder decoder, StreamState& state) {
    auto finish = [&](std::string why) {
        std::lock_guard lock(state.mutex);
        state.ended = std::move(why);
        state.changed.notify_all();
    };
    while (true) {
        auto frame = client.read_frame(30s);
        if (!frame) return finish(frame.error().message);
        if (frame->header.kind == protocol::FrameKind::keepalive) {
            std::lock_guard lock(state.mutex);
            ++state.keepalives;
            continue;
        }
        // The daemon warns of slow writes (an emulated machine under load); the stream goes on.
        if (frame->header.kind == protocol::FrameKind::congestion) {
            std::lock_guard lock(state.mutex);
            ++state.congestion_warnings;
            continue;
        }
        if (frame->header.kind != protocol::FrameKind::video) return finish("control frame received");
        auto pictures = decoder.decode(frame->body);
        if (!pictures) return finish(pictures.error().message);
        if (pictures->empty()) continue;
        std::lock_guard lock(state.mutex);
        state.pictures += static_cast<long>(pictures->size());
        state.latest = pictures->back();
        state.changed.notify_all();
    }
}

bool near(const Rgb& seen, const Rgb& wanted) {
    return std::abs(seen.r - wanted.r) <= kColourTolerance && std::abs(seen.g - wanted.g) <= kColourTolerance &&
           std::abs(seen.b - wanted.b) <= kColourTolerance;
}

std::string describe(const DecodedPicture& picture) {
    std::string text = fmt::format("{}x{}", picture.width, picture.height);
    for (const auto& sample : picture.samples) text += " " + describe(sample);
    return text;
}

class Session {
public:
    std::string connect(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
        if (client_) return "fail already connected";
        auto client = testing::ProtocolClient::connect("127.0.0.1", 7654, 10s);
        if (!client) return "fail " + client.error().message;
        protocol::ClientHandshake handshake{.max_width = width, .max_height = height, .max_fps = fps, .codec_negotiation = true,
                                            .model = "LumenFold VM client"};
        if (auto sent = client->send_handshake(handshake); !sent) return "fail " + sent.error().message;
        // Opening the virtual display and the first output setup take a while under emulation.
        auto response = client->read_response(true, 120s);
        if (!response) return "fail no handshake response: " + response.error().message;
        auto decoder = VideoDecoder::open(response->codec == protocol::CodecId::hevc ? VideoDecoder::Codec::hevc
                                                                                     : VideoDecoder::Codec::h264);
        if (!decoder) return "fail " + decoder.error().message;
        max_width_ = width;
        max_height_ = height;
        client_.emplace(std::move(*client));
        reader_ = std::thread(read_stream, std::ref(*client_), std::move(*decoder), std::ref(state_));
        return fmt::format("ok {}x{} codec={} host={}", response->width, response->height,
                           response->codec == protocol::CodecId::hevc ? "hevc" : "h264", response->host_text);
    }

    std::string colour(Rgb wanted, std::chrono::seconds timeout) {
        std::unique_lock lock(state_.mutex);
        const long before = state_.pictures;
        const bool seen = state_.changed.wait_for(lock, timeout, [&] {
            if (state_.ended || state_.pictures == before || !state_.latest) return state_.ended.has_value();
            for (const auto& sample : state_.latest->samples)
                if (!near(sample, wanted)) return false;
            return true;
        });
        const std::string last = state_.latest ? describe(*state_.latest) : "no picture";
        if (state_.ended) return fmt::format("fail stream ended ({}); last picture {}", *state_.ended, last);
        if (!seen) return fmt::format("fail no picture showed {} within {} s; last picture {}", describe(wanted), timeout.count(), last);
        return "ok " + last;
    }

    std::string tap(double x, double y) {
        auto watch = EvdevWatch::open("LumenFold Touchscreen", 10s);
        if (!watch) return "fail " + watch.error().message;
        send_touch(x, y, 0.0f, false, true);
        send_touch(x, y, 0.0f, false, false);
        auto contact = watch->next_contact(10s);
        if (!contact) return "fail touchscreen: " + contact.error().message;
        return report(*contact);
    }

    std::string pen(double x1, double y1, double x2, double y2) {
        auto watch = EvdevWatch::open("LumenFold Stylus Tablet", 10s);
        if (!watch) return "fail " + watch.error().message;
        constexpr int kSteps = 8;
        for (int step = 0; step <= kSteps; ++step) {
            const double t = static_cast<double>(step) / kSteps;
            send_touch(x1 + (x2 - x1) * t, y1 + (y2 - y1) * t, 0.6f, true, true);
        }
        send_touch(x2, y2, 0.0f, true, false);
        auto contact = watch->next_contact(10s);
        if (!contact) return "fail pen: " + contact.error().message;
        return report(*contact);
    }

    std::string picture(std::chrono::seconds timeout) {
        std::unique_lock lock(state_.mutex);
        const long before = state_.pictures;
        const bool seen = state_.changed.wait_for(lock, timeout, [&] { return state_.ended || state_.pictures != before; });
        if (state_.ended) return "fail stream ended: " + *state_.ended;
        if (!seen) return fmt::format("fail no picture within {} s", timeout.count());
        return "ok " + describe(*state_.latest);
    }

    std::string silent(std::chrono::seconds window) {
        std::unique_lock lock(state_.mutex);
        state_.changed.wait_for(lock, 1s, [&] { return state_.ended.has_value(); });
        const long before = state_.pictures;
        const bool ended = state_.changed.wait_for(lock, window, [&] { return state_.ended.has_value(); });
        if (ended) return "fail stream ended: " + *state_.ended;
        const long arrived = state_.pictures - before;
        if (arrived != 0) return fmt::format("fail {} pictures arrived within {} s", arrived, window.count());
        return fmt::format("ok no picture within {} s (pictures={} keepalives={})", window.count(), state_.pictures, state_.keepalives);
    }

    std::string frames() {
        std::lock_guard lock(state_.mutex);
        if (state_.ended) return "fail stream ended: " + *state_.ended;
        return fmt::format("ok pictures={} keepalives={} last={}", state_.pictures, state_.keepalives,
                           state_.latest ? describe(*state_.latest) : "none");
    }

    ~Session() {
        if (client_) client_->shutdown();
        if (reader_.joinable()) reader_.join();
    }

private:
    void send_touch(double x, double y, float pressure, bool stylus, bool contact) {
        protocol::TouchInput touch{.contact = contact,
                                   .x = static_cast<std::uint32_t>(x * max_width_),
                                   .y = static_cast<std::uint32_t>(y * max_height_),
                                   .pressure = pressure,
                                   .stylus = stylus};
        if (client_) (void)client_->send_input(touch);
    }

    static std::string report(const ObservedContact& contact) {
        return fmt::format("ok down=({},{}) up=({},{}) pressure={} pen_tool={}", contact.first_x, contact.first_y, contact.last_x,
                           contact.last_y, contact.max_pressure, contact.pen_tool ? "yes" : "no");
    }

    std::optional<testing::ProtocolClient> client_;
    std::uint32_t max_width_ = 0;
    std::uint32_t max_height_ = 0;
    StreamState state_;
    std::thread reader_;
};

}  // namespace
}  // namespace lumenfold::vm

int main() {
    using namespace lumenfold::vm;
    // On the heap: GCC 14 takes an optional's engaged flag for uninitialised here.
    auto session = std::make_unique<Session>();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string answer = "fail bad command: " + line;
        if (command == "connect") {
            std::uint32_t width = 0, height = 0, fps = 0;
            if (words >> width >> height >> fps) answer = session->connect(width, height, fps);
        } else if (command == "colour") {
            Rgb wanted;
            int seconds = 0;
            if (words >> wanted.r >> wanted.g >> wanted.b >> seconds) answer = session->colour(wanted, std::chrono::seconds(seconds));
        } else if (command == "tap") {
            double x = 0, y = 0;
            if (words >> x >> y) answer = session->tap(x, y);
        } else if (command == "pen") {
            double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            if (words >> x1 >> y1 >> x2 >> y2) answer = session->pen(x1, y1, x2, y2);
        } else if (command == "picture") {
            int seconds = 0;
            if (words >> seconds && seconds > 0) answer = session->picture(std::chrono::seconds(seconds));
        } else if (command == "silent") {
            int seconds = 0;
            if (words >> seconds && seconds > 0) answer = session->silent(std::chrono::seconds(seconds));
        } else if (command == "frames") {
            answer = session->frames();
        } else if (command == "close") {
            session.reset();  // the old connection ends before the next one is made
            session = std::make_unique<Session>();
            answer = "ok closed";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
