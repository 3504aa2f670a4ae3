// Feeds arbitrary bytes to the handshake reader in the pieces a socket reader would hand it.
// Nothing may crash, no buffer may exceed the caps, and a finished handshake must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "daemon/transport/wifi/protocol.h"

using namespace lumenfold::transport::wifi::protocol;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the largest piece per read (1..256), the rest is the wire.
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    const std::span<const std::uint8_t> wire(data + 1, size - 1);

    HandshakeParser parser;
    std::size_t offset = 0;
    while (!parser.finished() && offset < wire.size()) {
        const std::size_t needed = parser.bytes_needed();
        check(needed > 0 && needed <= kMaxTrailerLength);
        const std::size_t taken = parser.feed(wire.subspan(offset, std::min(piece, wire.size() - offset)));
        check(taken > 0 && taken <= needed);
        offset += taken;
    }
    if (!parser.finished()) {
        // The connection ended early: only the trailer may be missing.
        const bool optional = parser.in_optional_trailer();
        parser.end_without_trailer();
        check(parser.finished() == optional);
    }
    if (parser.outcome() == HandshakeOutcome::complete) {
        const auto& handshake = parser.handshake();
        // Each invalid byte may become a 3-byte replacement character.
        check(handshake.model.size() <= 3 * kMaxModelLength);
        check(handshake.client_wifi_ip.size() <= 3 * kMaxIpLength);
        check(handshake.trailer.size() <= kMaxTrailerLength);
        check(handshake.max_fps <= 0x7FFF'FFFFu);
        // What the parser decoded is what a client encoding it would send.
        const Bytes again = encode_handshake(handshake);
        HandshakeParser reparsed;
        std::size_t at = 0;
        while (!reparsed.finished() && at < again.size()) at += reparsed.feed(std::span(again).subspan(at));
        check(reparsed.outcome() == HandshakeOutcome::complete || reparsed.outcome() == HandshakeOutcome::model_name_too_long ||
              reparsed.outcome() == HandshakeOutcome::ip_too_long);  // replacement characters may lengthen the text
        if (reparsed.outcome() == HandshakeOutcome::complete) check(reparsed.handshake() == handshake);
    }
    return 0;
}
