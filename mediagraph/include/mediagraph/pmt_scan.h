#pragma once
// Finds a program's video and audio streams in a transport stream file: the PAT gives the PMT
// PID of the program, the PMT its elementary streams. Used before a file is played.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "mediagraph/graph.h"

namespace moxana {

inline constexpr std::uint16_t kNoVideoPid = 0x2000;

struct PmtScanResult {
    bool found = false;                   // the program's PMT was read
    std::uint16_t program_number = 0;
    std::uint16_t pmt_pid = 0;
    std::uint16_t video_pid = kNoVideoPid;  // MPEG-1/2 video; kNoVideoPid: none
    PidWord audio[2] = {kNullPid, kNullPid};  // MPEG audio (kind 0) or AC-3 (kind 2)
    std::vector<std::uint16_t> programs;  // program numbers of the last PAT read (not 0)
};

// Scans for the PMT of `program_number`, or of the PAT's first program when it is 0. The first
// video stream is taken; audio streams fill audio[0] then audio[1], and the PMT's stream loop
// stops once the video and one audio stream are known. Sections with a wrong CRC are ignored.
// Large files are sampled: every tenth chunk of 10,000 packets is preceded by a jump forward.
PmtScanResult PmtScanFile(const std::filesystem::path& path, std::uint16_t program_number = 0);
PmtScanResult PmtScanBytes(std::span<const std::uint8_t> bytes, std::uint16_t program_number = 0);

}  // namespace moxana
