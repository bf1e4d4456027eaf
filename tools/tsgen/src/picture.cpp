#include "picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "font.h"

namespace tsgen {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

// 75% colour bars (BT.601): white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kBars[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                         {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr Yuv kLowerBand = {40, 128, 128};
constexpr Yuv kTextBox = {16, 128, 128};
constexpr uint8_t kTextLuma = 235;

int TextWidth(size_t chars, int scale) {
    return static_cast<int>(chars) * (kGlyphWidth + 1) * scale - scale;
}

}  // namespace

TestPicture::TestPicture(int width, int height, std::string name)
    : width_(width), height_(height), name_(std::move(name)) {
    y_.resize(static_cast<size_t>(width) * height);
    u_.resize(static_cast<size_t>(width / 2) * (height / 2));
    v_.resize(u_.size());
    int band = height * 2 / 3;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            Yuv c = row < band ? kBars[col * 8 / width] : kLowerBand;
            y_[static_cast<size_t>(row) * width + col] = c.y;
            if (row % 2 == 0 && col % 2 == 0) {
                size_t k = static_cast<size_t>(row / 2) * (width / 2) + col / 2;
                u_[k] = c.u;
                v_[k] = c.v;
            }
        }
    }
}

void TestPicture::Box(const YuvPlanes& out, int x, int y, int w, int h, uint8_t luma, uint8_t cb,
                      uint8_t cr) const {
    int x0 = std::clamp(x, 0, width_), x1 = std::clamp(x + w, 0, width_);
    int y0 = std::clamp(y, 0, height_), y1 = std::clamp(y + h, 0, height_);
    if (x1 <= x0 || y1 <= y0) return;
    for (int row = y0; row < y1; ++row) std::memset(out.data[0] + row * out.linesize[0] + x0, luma, x1 - x0);
    for (int row = y0 / 2; row < (y1 + 1) / 2; ++row) {
        std::memset(out.data[1] + row * out.linesize[1] + x0 / 2, cb, (x1 + 1) / 2 - x0 / 2);
        std::memset(out.data[2] + row * out.linesize[2] + x0 / 2, cr, (x1 + 1) / 2 - x0 / 2);
    }
}

void TestPicture::Text(const YuvPlanes& out, int x, int y, int scale, const std::string& s) const {
    int pad = scale * 2;
    Box(out, x - pad, y - pad, TextWidth(s.size(), scale) + 2 * pad, kGlyphHeight * scale + 2 * pad,
        kTextBox.y, kTextBox.u, kTextBox.v);
    for (size_t i = 0; i < s.size(); ++i) {
        const Glyph& g = GlyphFor(s[i]);
        int gx = x + static_cast<int>(i) * (kGlyphWidth + 1) * scale;
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int col = 0; col < kGlyphWidth; ++col) {
                if (!(g[row] & (0x10 >> col))) continue;
                for (int dy = 0; dy < scale; ++dy) {
                    int py = y + row * scale + dy;
                    int px = gx + col * scale;
                    if (py < 0 || py >= height_ || px < 0) continue;
                    int n = std::min(scale, width_ - px);
                    if (n > 0) std::memset(out.data[0] + py * out.linesize[0] + px, kTextLuma, n);
                }
            }
        }
    }
}

void TestPicture::Draw(const YuvPlanes& out, int64_t index, int frame_rate, int64_t clock_start) const {
    for (int row = 0; row < height_; ++row)
        std::memcpy(out.data[0] + row * out.linesize[0], y_.data() + static_cast<size_t>(row) * width_, width_);
    for (int row = 0; row < height_ / 2; ++row) {
        std::memcpy(out.data[1] + row * out.linesize[1], u_.data() + static_cast<size_t>(row) * (width_ / 2), width_ / 2);
        std::memcpy(out.data[2] + row * out.linesize[2], v_.data() + static_cast<size_t>(row) * (width_ / 2), width_ / 2);
    }
    // Moving block: one sweep across the lower band every four seconds.
    int band = height_ * 2 / 3;
    int block = std::max(8, height_ / 12);
    int period = frame_rate * 4;
    int bx = static_cast<int>(index % period) * (width_ - block) / period;
    Box(out, bx, band + (height_ - band - block) / 2, block, block, 200, 90, 200);

    // Service name, as large as fits.
    std::string name = name_.empty() ? " " : name_;
    int scale = std::max(1, std::min((width_ * 9 / 10) / TextWidth(name.size(), 1), height_ / 60));
    Text(out, (width_ - TextWidth(name.size(), scale)) / 2, height_ / 6, scale, name);

    // Clock: wall time of the stream and the frame within the second.
    int64_t secs = clock_start + index / frame_rate;
    int64_t day = ((secs % 86400) + 86400) % 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d:%02d", static_cast<int>(day / 3600),
                  static_cast<int>(day / 60 % 60), static_cast<int>(day % 60),
                  static_cast<int>(index % frame_rate));
    int cscale = std::max(1, std::min((width_ * 8 / 10) / TextWidth(11, 1), height_ / 48));
    Text(out, (width_ - TextWidth(11, cscale)) / 2, height_ * 2 / 5, cscale, clock);
}

}  // namespace tsgen
