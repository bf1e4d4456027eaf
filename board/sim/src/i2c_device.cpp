#include "i2c_device.h"

namespace board_sim {

bool RegisterDevice::Write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return true;
    index_ = bytes[0];
    for (size_t i = 1; i < bytes.size(); ++i) {
        WriteRegister(index_, bytes[i]);
        ++index_;
    }
    return true;
}

bool RegisterDevice::Read(std::span<uint8_t> buffer) {
    for (uint8_t& b : buffer) {
        b = ReadRegister(index_);
        ++index_;
    }
    return true;
}

}  // namespace board_sim
