#pragma once
// The hand-over between a session's capture thread and its encoder: a small pool of frame
// buffers made once at session start, and at most one grabbed frame waiting for the encoder
// besides the one it encodes. A newer frame takes the waiting one's place, so the encoder always
// gets the newest picture and never works through a backlog. The buffers are mapped memory of
// their own: when the session's hand-over goes, the memory goes back to the system at once.
// Both sides hold the hand-over, so a buffer stays valid for whichever side ends last.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/time/clock.h"

namespace lumenfold::evdi_manager {

// Anonymous mapped memory of its own, given back to the system as a whole when it goes (large
// blocks from the allocator tend to stay with the process after they are freed).
class MappedBuffer {
public:
    static Result<MappedBuffer> create(std::size_t bytes);
    MappedBuffer(MappedBuffer&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
    MappedBuffer& operator=(MappedBuffer&& other) noexcept;
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    ~MappedBuffer();

    std::span<std::uint8_t> bytes() const { return bytes_; }

private:
    explicit MappedBuffer(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<std::uint8_t> bytes_;
};

// One buffer of the pool. The capture thread fills it (a grab straight into it, or a conversion)
// and describes the picture; the encoder reads it in place.
struct FrameBuffer {
    std::span<std::uint8_t> memory;
    std::size_t index = 0;  // in the pool
    // The picture: BGRA rows `stride` bytes apart.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    Clock::time_point grabbed_at{};
    std::uint64_t sequence = 0;  // 1 for the session's first grab, then one more per grab; 0: empty

    std::span<const std::uint8_t> pixels() const { return memory.first(height == 0 ? 0 : (height - 1) * stride + std::size_t{width} * 4); }
};

struct HandOverStats {
    std::uint64_t published = 0;
    std::uint64_t replaced = 0;  // waiting frames a newer one took the place of
    std::uint64_t taken = 0;
    std::size_t most_waiting = 0;
};

class FrameHandOver;

// A frame the encoder holds; it goes back to the pool when the lease ends.
class FrameLease {
public:
    FrameLease() = default;
    FrameLease(FrameHandOver& owner, const FrameBuffer& buffer) : owner_(&owner), buffer_(&buffer) {}
    FrameLease(FrameLease&& other) noexcept;
    FrameLease& operator=(FrameLease&& other) noexcept;
    FrameLease(const FrameLease&) = delete;
    FrameLease& operator=(const FrameLease&) = delete;
    ~FrameLease() { release(); }

    explicit operator bool() const { return buffer_ != nullptr; }
    const FrameBuffer& operator*() const { return *buffer_; }
    const FrameBuffer* operator->() const { return buffer_; }
    void release();

private:
    FrameHandOver* owner_ = nullptr;
    const FrameBuffer* buffer_ = nullptr;
};

class FrameHandOver {
public:
    static constexpr std::size_t kBuffers = 2;

    // `buffer_count` buffers of `buffer_bytes` each (at least one of each); an error when the
    // memory cannot be mapped.
    static Result<std::shared_ptr<FrameHandOver>> create(std::size_t buffer_count, std::size_t buffer_bytes, Clock& clock);
    FrameHandOver(const FrameHandOver&) = delete;
    FrameHandOver& operator=(const FrameHandOver&) = delete;

    std::size_t buffer_count() const { return buffers_.size(); }
    std::size_t buffer_bytes() const { return buffer_bytes_; }
    // The pool's buffers, for registering them with the display before the first grab.
    std::span<FrameBuffer> buffers() { return buffers_; }

    // --- the capture thread's side
    // Whether a frame grabbed now would be read: the encoder is idle, or its encode is expected
    // to end before `next_chance` (the capture's next grab). Otherwise a later grab gives the
    // encoder a newer picture and this one would be replaced unread.
    bool wants_frame(Clock::time_point next_chance) const;
    // A buffer to grab into: a free one, else the waiting frame's buffer taken back (its picture
    // is then replaced). nullptr when the encoder holds every buffer or the encoder side closed.
    FrameBuffer* acquire();
    // The filled buffer becomes the waiting frame (the newest); an older waiting frame goes back
    // to the pool. Numbers the frame and records `grabbed_at`.
    void publish(FrameBuffer& buffer, Clock::time_point grabbed_at);
    // Nothing was grabbed into an acquired buffer: it goes back as it was (a waiting frame that
    // was taken back waits again, its picture untouched).
    void unused(FrameBuffer& buffer);
    // The newest picture waits again when its buffer is free (a static desktop is re-sent without
    // a copy); false when it is with the encoder, already waiting, or there is none yet.
    bool resend_latest();
    // No frame follows: the encoder takes what waits, then sees the end.
    void close_sender();
    bool receiver_closed() const;
    bool sender_closed() const;

    // --- the encoder's side
    // Waits for a frame; an empty lease once the sender has closed and nothing waits, or after
    // close_receiver().
    FrameLease take();
    // The waiting frame if there is one, without waiting.
    FrameLease try_take();
    // The encoder is gone: the capture's acquire() gives nothing any more.
    void close_receiver();

    std::size_t waiting() const;
    HandOverStats stats() const;

private:
    friend class FrameLease;
    enum class Place { free, grabbing, waiting, encoding };

    FrameHandOver(std::size_t buffer_bytes, Clock& clock);
    void release(const FrameBuffer& buffer);
    std::optional<std::size_t> waiting_index() const;  // under the lock
    FrameLease lend(std::size_t index);                 // under the lock

    Clock& clock_;
    const std::size_t buffer_bytes_;
    std::vector<MappedBuffer> memory_;
    std::vector<FrameBuffer> buffers_;
    std::vector<Place> places_;
    std::vector<bool> taken_back_;  // a grabbing buffer that was the waiting frame
    mutable std::mutex mutex_;
    std::condition_variable frame_ready_;
    std::uint64_t next_sequence_ = 1;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    // When the encoder took its current frame, and how long it held the previous one.
    std::optional<Clock::time_point> encoding_since_;
    std::optional<Clock::duration> last_hold_;
    HandOverStats stats_;
};

}  // namespace lumenfold::evdi_manager
