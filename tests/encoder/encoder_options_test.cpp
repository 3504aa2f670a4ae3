/*
 * Checks the pure option builders for each encoder backend. The quality byte maps to an NVENC
 * preset and a software preset in bands, and each backend's option list comes out as ordered
 * key/value pairs whose tune changes at quality 26. Expected lists are compared whole, so both the
 * pairs and their order are pinned.
 */
#include "daemon/encoder/encoder_options.h"

#include <gtest/gtest.h>

namespace lumenfold::encoder {
namespace {

// The rows are table-driven so that each band edge is covered from both sides.
TEST(EncoderOptions, QualityPresetBandsForNvencAndSoftware) {
    struct Case {
        uint8_t quality;
        std::string_view nvenc;
        std::string_view software;
    };
    // The rows straddle band edges. For example, 21 and 22 give p3 then p4 while the software
    // preset stays fast, so the NVENC and software bands change at different qualities. Quality 0
    // gets the same answer as 255, so zero does not mean the fastest preset.
    const Case cases[] = {
        {0, "p7", "veryslow"},   {1, "p1", "ultrafast"},  {5, "p1", "ultrafast"},  {6, "p1", "superfast"},
        {7, "p1", "superfast"},  {8, "p2", "superfast"},  {11, "p2", "veryfast"},  {15, "p3", "veryfast"},
        {16, "p3", "faster"},    {21, "p3", "fast"},      {22, "p4", "fast"},      {25, "p4", "fast"},
        {26, "p4", "medium"},    {28, "p4", "medium"},    {29, "p5", "medium"},    {31, "p5", "slow"},
        {36, "p6", "slower"},    {40, "p6", "slower"},    {41, "p6", "veryslow"},  {42, "p6", "veryslow"},
        {43, "p7", "veryslow"},  {255, "p7", "veryslow"},
    };
    for (const auto& c : cases) {
        // The quality is streamed as int so that a failure prints its number rather than a raw
        // byte character.
        EXPECT_EQ(nvenc_preset(c.quality), c.nvenc) << int{c.quality};
        EXPECT_EQ(software_preset(c.quality), c.software) << int{c.quality};
    }
}

// Each whole EncoderOptions list is compared with operator==, so an extra, missing or reordered
// pair fails just as a wrong value does.
TEST(EncoderOptions, ListsInTheirOrderWithTheLatencyTuneSwitchAt26) {
    // VA-API takes no quality. Its list is fixed apart from the bitrate and GOP length, and both
    // are written as decimal text.
    EXPECT_EQ(vaapi_options(8000000, 60),
              (EncoderOptions{{"low_power", "1"}, {"rc_mode", "CBR"}, {"b", "8000000"}, {"g", "60"}, {"bf", "0"}}));

    EXPECT_EQ(nvenc_options(25, 5000000, 30), (EncoderOptions{{"preset", "p4"},
                                                              {"tune", "ll"},
                                                              {"rc", "cbr"},
                                                              {"b", "5000000"},
                                                              {"bf", "0"},
                                                              {"zerolatency", "1"},
                                                              {"g", "30"},
                                                              {"forced-idr", "1"}}));
    // Going from 25 to 26 changes only the tune at index 1 from ll to hq. The preset stays p4, as
    // the band table shows.
    EXPECT_EQ(nvenc_options(26, 5000000, 30).at(1), (std::pair<std::string, std::string>{"tune", "hq"}));

    EXPECT_EQ(software_h264_options(25, 8000000, 60), (EncoderOptions{{"preset", "fast"},
                                                                      {"tune", "zerolatency"},
                                                                      {"b", "8000000"},
                                                                      {"g", "60"},
                                                                      {"bf", "0"},
                                                                      {"threads", "4"},
                                                                      {"rc-lookahead", "0"}}));
    // The fourth argument sets the threads entry at index 5. Here 2 replaces the 4 that the
    // three-argument call gives.
    const auto film = software_h264_options(26, 8000000, 60, 2);
    EXPECT_EQ(film.at(0).second, "medium");
    EXPECT_EQ(film.at(1).second, "film");
    EXPECT_EQ(film.at(5).second, "2");

    // x265 takes its B-frame and key-frame interval settings inside one x265-params string, where
    // keyint and min-keyint repeat the GOP length of 60.
    EXPECT_EQ(x265_options(1, 4000000, 60), (EncoderOptions{{"preset", "ultrafast"},
                                                            {"tune", "zerolatency"},
                                                            {"b", "4000000"},
                                                            {"g", "60"},
                                                            {"x265-params", "bframes=0:keyint=60:min-keyint=60"},
                                                            {"forced-idr", "1"}}));
    // x265 has no tune "none": above the latency band the tune is left out.
    EXPECT_EQ(x265_options(26, 4000000, 60), (EncoderOptions{{"preset", "medium"},
                                                             {"b", "4000000"},
                                                             {"g", "60"},
                                                             {"x265-params", "bframes=0:keyint=60:min-keyint=60"},
                                                             {"forced-idr", "1"}}));
}

}  // namespace
}  // namespace lumenfold::encoder
