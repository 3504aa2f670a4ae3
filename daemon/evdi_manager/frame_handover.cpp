/*
 * Passes grabbed frames from the capture thread to the encoder through a fixed set of mmap'd
 * buffers. Each buffer is in one place at a time: free, grabbing, waiting or encoding, and at most
 * one buffer waits. The capture side calls acquire, fills the buffer, then calls publish or
 * unused. The encoder calls take or try_take and gets a FrameLease, whose release returns the
 * buffer to free. One mutex guards all state, and frame_ready_ wakes a blocked take after every
 * publish, resend or close.
 */
#include "daemon/evdi_manager/frame_handover.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/os_error/os_error.h"

namespace lumenfold::evdi_manager {

Result<MappedBuffer> MappedBuffer::create(std::size_t bytes) {
    // A zero size is raised to one byte, since mmap rejects a zero length.
    bytes = std::max<std::size_t>(bytes, 1);
    // Untouched pages cost nothing; the whole block is unmapped at the end.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return fail("Cannot map a frame buffer of " + std::to_string(bytes) + " bytes: " + os_error_text(errno));
    return MappedBuffer({static_cast<std::uint8_t*>(memory), bytes});
}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
    if (this != &other) {
        // The current block is unmapped before this object takes the other's; the moved-from
        // buffer is left empty, so its destructor unmaps nothing.
        if (!bytes_.empty()) munmap(bytes_.data(), bytes_.size());
        bytes_ = std::exchange(other.bytes_, {});
    }
    return *this;
}

MappedBuffer::~MappedBuffer() {
    if (!bytes_.empty()) munmap(bytes_.data(), bytes_.size());
}

FrameLease::FrameLease(FrameLease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), buffer_(std::exchange(other.buffer_, nullptr)) {}

FrameLease& FrameLease::operator=(FrameLease&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        buffer_ = std::exchange(other.buffer_, nullptr);
    }
    return *this;
}

void FrameLease::release() {
    // Both pointers are cleared afterwards, so a second call returns nothing to the hand-over.
    if (owner_ && buffer_) owner_->release(*buffer_);
    owner_ = nullptr;
    buffer_ = nullptr;
}

FrameHandOver::FrameHandOver(std::size_t buffer_bytes, Clock& clock) : clock_(clock), buffer_bytes_(buffer_bytes) {}

Result<std::shared_ptr<FrameHandOver>> FrameHandOver::create(std::size_t buffer_count, std::size_t buffer_bytes, Clock& clock) {
    buffer_count = std::max<std::size_t>(buffer_count, 1);
    buffer_bytes = std::max<std::size_t>(buffer_bytes, 1);
    std::shared_ptr<FrameHandOver> handover(new FrameHandOver(buffer_bytes, clock));
    for (std::size_t i = 0; i < buffer_count; ++i) {
        auto memory = MappedBuffer::create(buffer_bytes);
        if (!memory) return std::unexpected(memory.error());
        // The view and its owning mapping sit at the same index in parallel vectors; the stored
        // index lets publish, unused and release find the buffer's place.
        handover->buffers_.push_back(FrameBuffer{.memory = memory->bytes(), .index = i});
        handover->memory_.push_back(std::move(*memory));
    }
    handover->places_.assign(buffer_count, Place::free);
    handover->taken_back_.assign(buffer_count, false);
    return handover;
}

std::optional<std::size_t> FrameHandOver::waiting_index() const {
    for (std::size_t i = 0; i < places_.size(); ++i)
        if (places_[i] == Place::waiting) return i;
    return std::nullopt;
}

bool FrameHandOver::wants_frame(Clock::time_point next_chance) const {
    std::lock_guard lock(mutex_);
    // An idle encoder takes the frame at once. A busy one takes the newest frame there is when
    // it is done: a grab before the last chance ahead of that would wait and be replaced unread.
    if (!encoding_since_ || !last_hold_) return true;
    // For example, if encoding began at 100 ms and the last hold was 30 ms, the encoder frees up
    // at 130. A next chance at 120 returns false, so this grab is skipped, while a next chance at
    // 140 returns true.
    return *encoding_since_ + *last_hold_ <= next_chance;
}

FrameBuffer* FrameHandOver::acquire() {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return nullptr;
    // The free buffer with the oldest picture: the buffers take turns, and the newest picture
    // stays intact for as long as possible.
    std::optional<std::size_t> free;
    for (std::size_t i = 0; i < places_.size(); ++i)
        if (places_[i] == Place::free && (!free || buffers_[i].sequence < buffers_[*free].sequence)) free = i;
    if (free) {
        places_[*free] = Place::grabbing;
        taken_back_[*free] = false;
        return &buffers_[*free];
    }
    // With no buffer free, the waiting frame is reclaimed to be overwritten, and the encoder gets
    // the newer grab instead. taken_back_ records this so that unused can put the frame back in
    // the queue.
    const auto waiting = waiting_index();
    if (!waiting) return nullptr;
    places_[*waiting] = Place::grabbing;
    taken_back_[*waiting] = true;
    return &buffers_[*waiting];
}

void FrameHandOver::publish(FrameBuffer& buffer, Clock::time_point grabbed_at) {
    {
        std::lock_guard lock(mutex_);
        // Only one frame may wait: an older waiting frame is dropped back to free and counted as
        // replaced, and so is a taken-back frame that this grab overwrote.
        if (const auto older = waiting_index()) {
            places_[*older] = Place::free;
            ++stats_.replaced;
        } else if (taken_back_[buffer.index]) {
            ++stats_.replaced;
        }
        buffer.grabbed_at = grabbed_at;
        buffer.sequence = next_sequence_++;
        places_[buffer.index] = Place::waiting;
        taken_back_[buffer.index] = false;
        ++stats_.published;
        stats_.most_waiting = std::max<std::size_t>(stats_.most_waiting, 1);
    }
    frame_ready_.notify_all();
}

void FrameHandOver::unused(FrameBuffer& buffer) {
    bool waits_again = false;
    {
        std::lock_guard lock(mutex_);
        // A frame that was taken back waits again, unless a newer one was published meanwhile.
        waits_again = taken_back_[buffer.index] && !waiting_index();
        places_[buffer.index] = waits_again ? Place::waiting : Place::free;
        taken_back_[buffer.index] = false;
    }
    if (waits_again) frame_ready_.notify_all();
}

bool FrameHandOver::resend_latest() {
    {
        std::lock_guard lock(mutex_);
        if (waiting_index()) return false;
        std::optional<std::size_t> latest;
        for (std::size_t i = 0; i < buffers_.size(); ++i)
            if (buffers_[i].sequence != 0 && (!latest || buffers_[i].sequence > buffers_[*latest].sequence)) latest = i;
        // Only a free buffer can be offered again; if the latest picture is being grabbed over or
        // encoded, nothing is offered.
        if (!latest || places_[*latest] != Place::free) return false;
        places_[*latest] = Place::waiting;
    }
    frame_ready_.notify_all();
    return true;
}

void FrameHandOver::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    frame_ready_.notify_all();
}

bool FrameHandOver::sender_closed() const {
    std::lock_guard lock(mutex_);
    return sender_closed_;
}

bool FrameHandOver::receiver_closed() const {
    std::lock_guard lock(mutex_);
    return receiver_closed_;
}

FrameLease FrameHandOver::take() {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> waiting;
    // A frame taken back for a new grab is not waiting: the encoder waits for the grab to end.
    frame_ready_.wait(lock, [&] {
        waiting = waiting_index();
        // The wait also ends once the sender has closed and no grab is in flight, so a frame still
        // being grabbed is delivered before the close is seen.
        return waiting || receiver_closed_ || (sender_closed_ && std::ranges::find(places_, Place::grabbing) == places_.end());
    });
    // After the receiver has closed, even a waiting frame is not lent.
    if (!waiting || receiver_closed_) return {};
    return lend(*waiting);
}

FrameLease FrameHandOver::try_take() {
    std::lock_guard lock(mutex_);
    const auto waiting = waiting_index();
    if (!waiting || receiver_closed_) return {};
    return lend(*waiting);
}

FrameLease FrameHandOver::lend(std::size_t index) {
    places_[index] = Place::encoding;
    // This start time is read by wants_frame and is turned into last_hold_ when the buffer is
    // released.
    encoding_since_ = clock_.now();
    ++stats_.taken;
    return FrameLease(*this, buffers_[index]);
}

void FrameHandOver::release(const FrameBuffer& buffer) {
    std::lock_guard lock(mutex_);
    places_[buffer.index] = Place::free;
    // Records the length of the latest encode: lent at 100 ms and released at 130 ms gives 30 ms.
    if (encoding_since_) last_hold_ = clock_.now() - *encoding_since_;
    encoding_since_.reset();
}

void FrameHandOver::close_receiver() {
    {
        std::lock_guard lock(mutex_);
        receiver_closed_ = true;
    }
    frame_ready_.notify_all();
}

std::size_t FrameHandOver::waiting() const {
    std::lock_guard lock(mutex_);
    // Only ever 0 or 1, since at most one buffer waits.
    return waiting_index() ? 1 : 0;
}

HandOverStats FrameHandOver::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

}  // namespace lumenfold::evdi_manager
