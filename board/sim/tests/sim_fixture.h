#pragma once
// A card on a manual clock, with short helpers for register access.

#include <cstdint>
#include <memory>
#include <vector>

#include "board_sim/sim_card.h"
#include "platform/clock.h"

namespace board_sim::test {

SimSettings Card(const char* description);

struct CardFixture {
    platform::ManualClock clock;
    std::shared_ptr<SimCard> card;

    CardFixture() : CardFixture(Card("sat-kind1-c0")) {}
    explicit CardFixture(const SimSettings& settings) {
        SimSettings s = settings;
        s.clock = &clock;
        card = std::make_shared<SimCard>(std::move(s));
    }
    bool Write(uint8_t address, std::vector<uint8_t> bytes) {
        return card->I2cWrite(address, bytes.data(), uint32_t(bytes.size())) != 0;
    }
    int Reg(uint8_t address, uint8_t reg) {
        uint8_t v = 0;
        return card->I2cReadRegister(address, reg, &v, 1) != 0 ? v : -1;
    }
    int ReadByte(uint8_t address) {
        uint8_t v = 0;
        return card->I2cRead(address, &v, 1) != 0 ? v : -1;
    }
};

inline SimSettings Card(const char* description) {  // NOLINT: defined after its first use
    SimSettings s;
    ApplyCardDescription(description, s);
    return s;
}

}  // namespace board_sim::test
