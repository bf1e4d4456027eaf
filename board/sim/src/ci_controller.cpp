#include "ci_controller.h"

#include <algorithm>

namespace board_sim {

void CiController::WriteRegister(uint8_t reg, uint8_t value) {
    regs_[reg] = value;
    if (reg == 0x00 && (value & 0x80) != 0 && cam_) cam_->Reset();
}

uint8_t CiController::ReadRegister(uint8_t reg) {
    switch (reg) {
        case 0x00:
            return uint8_t((regs_[0x00] & 0xFE) | (cam_ ? 0x01 : 0x00));
        case 0x1A:
            return uint8_t(cam_ && cam_->Ready() ? regs_[0x1A] & ~0x04 : regs_[0x1A] | 0x04);
        default:
            return regs_[reg];
    }
}

uint32_t CiController::ReadPort() {
    // A module that is no longer slow frees the port at once.
    if (cam_) busy_reads_ = std::min(busy_reads_, cam_->PortBusyReads());
    if (busy_reads_ > 0) {
        --busy_reads_;
        return port_ | 0x80000000u;
    }
    return port_;
}

void CiController::WritePort(uint32_t command) {
    busy_reads_ = cam_ ? cam_->PortBusyReads() : 0;
    const uint32_t op = command >> 24 & 0x7F;
    const auto address = uint16_t(command >> 8 & 0x7FFF);
    const int mode = regs_[0x00] >> 2 & 0x03;
    if (op == 0x03) {
        uint8_t value = 0xFF;
        if (cam_ && mode == 0) value = cam_->ReadAttribute(address);
        if (cam_ && mode == 1) value = cam_->ReadIo(uint8_t(address & 0x03));
        port_ = value;
    } else if (op == 0x02) {
        const auto value = uint8_t(command & 0xFF);
        if (cam_ && mode == 0) cam_->WriteAttribute(address, value);
        if (cam_ && mode == 1) cam_->WriteIo(uint8_t(address & 0x03), value);
        port_ = value;
    }
}

}  // namespace board_sim
