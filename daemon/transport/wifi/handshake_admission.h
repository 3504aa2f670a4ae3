#pragma once
// Counts the handshakes in progress, in all and per source address, so that a flood of slow or
// silent connections cannot take every descriptor of the daemon (and with them the virtual
// display, the input devices and the tools' pipes). A connection beyond a limit is closed as it
// is accepted.
#include <asio/ip/address.hpp>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>

namespace lumenfold::transport::wifi {

inline constexpr std::size_t kMaxHandshakesInFlight = 16;
inline constexpr std::size_t kMaxHandshakesPerSource = 4;

class HandshakeAdmission {
    struct State;

public:
    HandshakeAdmission(std::size_t limit = kMaxHandshakesInFlight, std::size_t per_source_limit = kMaxHandshakesPerSource);

    // Held by one handshake task for as long as it runs; gives its place back when dropped.
    // Safe to drop on any thread, also after the admission has gone.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        friend class HandshakeAdmission;
        Ticket(std::shared_ptr<State> state, asio::ip::address source) : state_(std::move(state)), source_(std::move(source)) {}
        void release();

        std::shared_ptr<State> state_;
        asio::ip::address source_;
    };

    enum class Refusal { too_many, too_many_from_source };
    std::expected<Ticket, Refusal> admit(const asio::ip::address& source);

    std::size_t in_flight() const;

private:
    struct State {
        const std::size_t limit;
        const std::size_t per_source_limit;
        std::mutex mutex;
        std::size_t in_flight = 0;
        std::map<asio::ip::address, std::size_t> per_source;
    };
    std::shared_ptr<State> state_;
};

}  // namespace lumenfold::transport::wifi
