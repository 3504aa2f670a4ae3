#pragma once
// BGRA test pictures for the encoder tests.
#include <cstdint>
#include <random>
#include <vector>

namespace lumenfold::testing {

// Every byte random (alpha included, which the conversion must ignore).
inline std::vector<uint8_t> random_bgra(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> frame(size_t{4} * width * height);
    for (auto& b : frame) b = static_cast<uint8_t>(byte(generator));
    return frame;
}

// A desktop-like picture: a smooth background, a light window that moves with `index`, and rows
// of dark "text" strokes inside it.
inline std::vector<uint8_t> desktop_bgra(uint32_t width, uint32_t height, uint32_t index) {
    std::vector<uint8_t> frame(size_t{4} * width * height);
    const uint32_t win_x = (width / 8 + index * 3) % (width / 2 + 1), win_y = height / 6;
    const uint32_t win_w = width / 2, win_h = height / 2;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &frame[(size_t{y} * width + x) * 4];
            uint8_t b = static_cast<uint8_t>(96 + 96 * y / height), g = static_cast<uint8_t>(40 + 60 * x / width),
                    r = 30;
            if (x >= win_x && x < win_x + win_w && y >= win_y && y < win_y + win_h) {
                b = g = r = 236;
                const uint32_t line = (y - win_y) % 12, column = (x - win_x) % 9;
                if (line >= 3 && line < 9 && column < 6 && ((x - win_x) / 9 + (y - win_y) / 12) % 5 != 0) {
                    b = g = r = 30;
                }
            }
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 255;
        }
    }
    return frame;
}

}  // namespace lumenfold::testing
