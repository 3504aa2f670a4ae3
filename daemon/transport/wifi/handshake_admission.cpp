/*
 * A move-only Ticket is handed out per admitted handshake, counted under one mutex in the shared
 * State, both in total and for its source. Each Ticket holds that State by shared_ptr and gives
 * its count back when destroyed or overwritten by a move.
 */
#include "daemon/transport/wifi/handshake_admission.h"

#include <utility>

namespace lumenfold::transport::wifi {

HandshakeAdmission::HandshakeAdmission(std::size_t limit, std::size_t per_source_limit)
    : state_(std::make_shared<State>(limit, per_source_limit)) {}

std::expected<HandshakeAdmission::Ticket, HandshakeAdmission::Refusal> HandshakeAdmission::admit(const asio::ip::address& source) {
    std::lock_guard lock(state_->mutex);
    // The total limit is checked first, so a full daemon refuses with too_many even for a new
    // source.
    if (state_->in_flight >= state_->limit) return std::unexpected(Refusal::too_many);
    const auto known = state_->per_source.find(source);
    if (known != state_->per_source.end() && known->second >= state_->per_source_limit) return std::unexpected(Refusal::too_many_from_source);
    // A per-source limit of zero refuses every source, including one not yet in the map.
    if (state_->per_source_limit == 0) return std::unexpected(Refusal::too_many_from_source);
    ++state_->per_source[source];
    ++state_->in_flight;
    return Ticket(state_, source);
}

std::size_t HandshakeAdmission::in_flight() const {
    std::lock_guard lock(state_->mutex);
    return state_->in_flight;
}

// The moved-from ticket keeps a null state, so its own release does nothing.
HandshakeAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), source_(std::move(other.source_)) {}

HandshakeAdmission::Ticket& HandshakeAdmission::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, nullptr);
        source_ = std::move(other.source_);
    }
    return *this;
}

HandshakeAdmission::Ticket::~Ticket() { release(); }

void HandshakeAdmission::Ticket::release() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        --state_->in_flight;
        // Sources without a handshake leave the map, so it stays as small as the limit.
        if (const auto entry = state_->per_source.find(source_); entry != state_->per_source.end() && --entry->second == 0)
            state_->per_source.erase(entry);
    }
    state_ = nullptr;
}

}  // namespace lumenfold::transport::wifi
