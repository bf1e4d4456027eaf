#include "letterbox.h"

namespace moxana {

Placement LetterBox(std::int32_t w, std::int32_t h, std::int32_t ax, std::int32_t ay) {
    if (ax <= 0 || ay <= 0 || w <= 0 || h <= 0) return {0, 0, w, h};
    const double r = static_cast<double>(w) / h;
    const double p = static_cast<double>(ax) / ay;
    if (r > p) {
        const auto x = static_cast<std::int32_t>((w - p * h) / 2);
        return {x, 0, w - 2 * x, h};
    }
    if (r < p) {
        const auto y = static_cast<std::int32_t>((h - w / p) / 2);
        return {0, y, w, h - 2 * y};
    }
    return {0, 0, w, h};
}

}  // namespace moxana
