// Letter-boxing of the video in its window.

#include <gtest/gtest.h>

#include "letterbox.h"

namespace moxana {
namespace {

TEST(LetterBox, CentresThePreferredAspectRatioInTheWindow) {
    struct Case {
        std::int32_t w, h, ax, ay;
        Placement expected;
    };
    const Case cases[] = {
        {800, 600, 4, 3, {0, 0, 800, 600}},       // same ratio
        {800, 600, 16, 9, {0, 75, 800, 450}},     // wider video: bars above and below
        {1000, 500, 4, 3, {166, 0, 668, 500}},    // wider window: bars left and right
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {720, 576, 16, 9, {0, 85, 720, 406}},     // (576 - 405) / 2 = 85.5, truncated
        {300, 300, 4, 3, {0, 37, 300, 226}},
        {801, 600, 4, 3, {0, 0, 801, 600}},       // 801/600 > 4/3: x = trunc(0.5) = 0
        {640, 480, 0, 0, {0, 0, 640, 480}},       // unknown ratio fills the window
        {640, 480, 16, 0, {0, 0, 640, 480}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LetterBox(c.w, c.h, c.ax, c.ay), c.expected)
            << c.w << "x" << c.h << " at " << c.ax << ":" << c.ay;
    }
}

}  // namespace
}  // namespace moxana
