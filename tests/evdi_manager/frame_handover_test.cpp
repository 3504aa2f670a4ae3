// The hand-over between capture and encoder: the newest frame replaces the waiting one, a busy
// encoder's waiting buffer is taken back for the next grab, an unchanged picture is offered
// again without a copy, and the capture only grabs when the frame can reach the encoder in time.
#include <gtest/gtest.h>

#include "daemon/evdi_manager/frame_handover.h"
#include "tests/support/manual_clock.h"

namespace lumenfold::evdi_manager {
namespace {

using namespace std::chrono_literals;

class FrameHandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = FrameHandOver::create(2, 64, clock);
        ASSERT_TRUE(created) << created.error().message;
        frames = std::move(*created);
    }

    // One grab: a buffer from the hand-over, marked with `mark`, published now.
    FrameBuffer& grab(std::uint8_t mark) {
        FrameBuffer* buffer = frames->acquire();
        EXPECT_NE(buffer, nullptr);
        buffer->memory[0] = mark;
        buffer->width = 4;
        buffer->height = 4;
        buffer->stride = 16;
        frames->publish(*buffer, clock.now());
        return *buffer;
    }

    testing::ManualClock clock;
    std::shared_ptr<FrameHandOver> frames;
};

TEST_F(FrameHandOverTest, TheNewestFrameReplacesTheWaitingOneAndOnlyOneWaits) {
    grab(1);
    grab(2);
    grab(3);
    EXPECT_EQ(frames->waiting(), 1u);
    auto taken = frames->try_take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->memory[0], 3);
    EXPECT_EQ(taken->sequence, 3u);
    EXPECT_EQ(frames->waiting(), 0u);
    EXPECT_FALSE(frames->try_take());
    const auto stats = frames->stats();
    EXPECT_EQ(stats.published, 3u);
    EXPECT_EQ(stats.replaced, 2u);
    EXPECT_EQ(stats.most_waiting, 1u);
}

TEST_F(FrameHandOverTest, WhileTheEncoderReadsTheWaitingBufferIsTakenBackForTheNextGrab) {
    grab(1);
    auto encoding = frames->try_take();
    ASSERT_TRUE(encoding);
    const FrameBuffer& waiting = grab(2);
    EXPECT_NE(&waiting, &*encoding);  // the free buffer, not the one being read

    // Both buffers busy: the next grab goes into the waiting frame's buffer, never the encoder's.
    FrameBuffer* next = frames->acquire();
    ASSERT_EQ(next, &waiting);
    EXPECT_EQ(frames->waiting(), 0u);
    EXPECT_FALSE(frames->try_take());  // being written: the encoder must not read it now

    // No update came: the taken-back frame waits again, picture and number unchanged.
    frames->unused(*next);
    auto again = frames->try_take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->memory[0], 2);
    EXPECT_EQ(again->sequence, 2u);
}

TEST_F(FrameHandOverTest, AStaticPictureIsOfferedAgainOnlyWhenItsBufferIsFree) {
    grab(7);
    {
        auto encoding = frames->try_take();
        ASSERT_TRUE(encoding);
        EXPECT_FALSE(frames->resend_latest());  // still being read
    }
    FrameBuffer* spare = frames->acquire();  // a grab into the other buffer that found no update
    ASSERT_NE(spare, nullptr);
    frames->unused(*spare);
    ASSERT_TRUE(frames->resend_latest());
    EXPECT_FALSE(frames->resend_latest());  // already waiting
    auto again = frames->try_take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->memory[0], 7);
    EXPECT_EQ(again->sequence, 1u);
}

TEST_F(FrameHandOverTest, NothingIsOfferedAgainBeforeTheFirstPicture) { EXPECT_FALSE(frames->resend_latest()); }

TEST_F(FrameHandOverTest, TheEncoderTakesWhatWaitsAfterTheCaptureEndedThenSeesTheEnd) {
    grab(5);
    frames->close_sender();
    auto last = frames->take();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->memory[0], 5);
    last.release();
    EXPECT_FALSE(frames->take());
}

TEST_F(FrameHandOverTest, AGoneEncoderGivesTheCaptureNoBuffer) {
    frames->close_receiver();
    EXPECT_TRUE(frames->receiver_closed());
    EXPECT_EQ(frames->acquire(), nullptr);
    EXPECT_FALSE(frames->take());
}

// The capture asks whether a grab now would be read before its next chance to grab.
TEST_F(FrameHandOverTest, AGrabIsWantedWhenTheEncoderIsIdleOrAboutToBeFree) {
    EXPECT_TRUE(frames->wants_frame(clock.now()));
    grab(1);
    {
        auto encoding = frames->try_take();
        clock.sleep_for(37ms);  // one encode takes 37 ms
    }
    grab(2);
    auto encoding = frames->try_take();  // taken at t; expected to be done at t + 37 ms
    const auto taken_at = clock.now();
    // A grab whose next chance comes before the encode ends would be replaced by that one unread.
    EXPECT_FALSE(frames->wants_frame(taken_at + 16ms));
    EXPECT_FALSE(frames->wants_frame(taken_at + 36ms));
    EXPECT_TRUE(frames->wants_frame(taken_at + 37ms));  // the last chance before the encoder is free
    grab(3);
    EXPECT_FALSE(frames->wants_frame(taken_at + 16ms));
    EXPECT_TRUE(frames->wants_frame(taken_at + 37ms));  // a newer picture takes the waiting one's place
    encoding.release();
    EXPECT_TRUE(frames->wants_frame(clock.now()));  // an idle encoder gets the newest at once
}

TEST(FrameHandOverMemory, BuffersAreMappedOnTheirOwnAndReportedWhenTooLarge) {
    testing::ManualClock clock;
    const auto created = FrameHandOver::create(2, 8'294'400, clock);
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)->buffer_count(), 2u);
    EXPECT_EQ((*created)->buffers()[0].memory.size(), 8'294'400u);
    EXPECT_EQ((*created)->buffers()[1].memory[8'294'399], 0);  // fresh pages read as zero: a black picture
    const auto impossible = FrameHandOver::create(1, std::size_t{1} << 62, clock);
    ASSERT_FALSE(impossible);
    EXPECT_NE(impossible.error().message.find("Cannot map a frame buffer of"), std::string::npos);
}

}  // namespace
}  // namespace lumenfold::evdi_manager
