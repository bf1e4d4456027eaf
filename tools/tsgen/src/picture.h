#pragma once
// The test picture: colour bars, the service name, a running clock and a moving block, drawn
// straight into YUV 4:2:0 planes.

#include <cstdint>
#include <string>
#include <vector>

namespace tsgen {

struct YuvPlanes {
    uint8_t* data[3];
    int linesize[3];
};

class TestPicture {
public:
    TestPicture(int width, int height, std::string name);
    // Draws frame `index` of a stream at `frame_rate` whose clock starts at `clock_start`
    // (UTC seconds).
    void Draw(const YuvPlanes& out, int64_t index, int frame_rate, int64_t clock_start) const;

private:
    void Text(const YuvPlanes& out, int x, int y, int scale, const std::string& s) const;
    void Box(const YuvPlanes& out, int x, int y, int w, int h, uint8_t luma, uint8_t cb,
             uint8_t cr) const;

    int width_;
    int height_;
    std::string name_;
    std::vector<uint8_t> y_, u_, v_;  // background
};

}  // namespace tsgen
