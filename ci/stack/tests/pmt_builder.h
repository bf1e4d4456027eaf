#pragma once
// Programme map sections for tests, built field by field.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace camvel::test {

struct Stream {
    uint8_t type;
    uint16_t pid;
    std::vector<uint8_t> descriptors;
};

inline std::vector<uint8_t> CaDescriptor(uint16_t system_id, uint16_t pid) {
    return {0x09, 0x04, uint8_t(system_id >> 8), uint8_t(system_id), uint8_t(0xE0 | pid >> 8),
            uint8_t(pid)};
}

// table id 2, version 5 current, PCR PID 0x100; the CRC is left zero (the stack does not check it).
inline std::vector<uint8_t> Pmt(uint16_t program, const std::vector<uint8_t>& program_info,
                                const std::vector<Stream>& streams) {
    std::vector<uint8_t> body = {uint8_t(program >> 8), uint8_t(program), 0xCB, 0x00, 0x00, 0xE1,
                                 0x00, uint8_t(0xF0 | program_info.size() >> 8),
                                 uint8_t(program_info.size())};
    body.insert(body.end(), program_info.begin(), program_info.end());
    for (const Stream& s : streams) {
        for (uint8_t b : {s.type, uint8_t(0xE0 | s.pid >> 8), uint8_t(s.pid),
                          uint8_t(0xF0 | s.descriptors.size() >> 8), uint8_t(s.descriptors.size())}) {
            body.push_back(b);
        }
        body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
    }
    const size_t section_length = body.size() + 4;
    std::vector<uint8_t> out(3 + body.size(), 0);
    out[0] = 0x02;
    out[1] = uint8_t(0xB0 | section_length >> 8);
    out[2] = uint8_t(section_length);
    std::copy(body.begin(), body.end(), out.begin() + 3);
    out.resize(out.size() + 4, 0);  // CRC
    return out;
}

}  // namespace camvel::test
