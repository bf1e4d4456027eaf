#pragma once
// Letter-boxing: the largest rectangle of the video's preferred aspect ratio centred in a window.

#include <cstdint>

namespace moxana {

struct Placement {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// Window `w` x `h`, preferred aspect ratio `ax`:`ay`. An unknown ratio (a side of 0 or less)
// fills the window.
Placement LetterBox(std::int32_t w, std::int32_t h, std::int32_t ax, std::int32_t ay);

}  // namespace moxana
