#pragma once
// PSI: the program scanner. StartPSI reads, on a worker thread, the PAT, the PMT of every
// program, the SDT and the CAT of the transport stream that a media graph carries, and hands one
// PSIProgramInfo per program to the caller's callback once, at the end of the scan.

#include <cstdint>

extern "C" {

struct PSITeletextEntry {
    std::uint16_t pid;
    std::uint8_t language[3];  // ISO 639 as sent
    std::uint8_t teletext_type;
    std::uint8_t magazine;
    std::uint8_t page;
};

// One entry of the subtitling descriptor, as sent.
struct PSISubtitleEntry {
    std::uint8_t language[3];
    std::uint8_t subtitling_type;
    std::uint8_t composition_page_id[2];  // big-endian
    std::uint8_t ancillary_page_id[2];    // big-endian
};

inline constexpr int kPSIMaxOtherPids = 128;
inline constexpr int kPSIMaxTeletext = 10;
inline constexpr int kPSIMaxSubtitles = 10;
inline constexpr std::uint16_t kPSIAudioMpeg2 = 0x2000;  // audio word: stream type 4
inline constexpr std::uint16_t kPSIAudioAc3 = 0x4000;    // audio word: AC-3

// One program of the PAT. Zero-filled when the PAT arrives, filled in by the later tables.
struct PSIProgramInfo {
    std::uint16_t program_number;
    char name[32];  // NUL-terminated service name (code page 936 for two-byte texts)
    std::uint16_t pmt_pid;
    std::uint16_t pcr_pid;
    std::uint16_t video_pid;  // the last video stream; 0 for none
    std::uint16_t reserved1;
    std::uint16_t audio_pid[2];  // PID in bits 0-12, kPSIAudioMpeg2 / kPSIAudioAc3; 0 free
    std::uint16_t other_pids[kPSIMaxOtherPids];
    std::uint16_t other_count;
    std::uint16_t emm_pid;  // 0x1FFF when the CAT names none for the CA system
    std::uint16_t scrambled;
    std::uint16_t per_stream_ecm;  // 0: ecm_pid serves the whole program
    std::uint16_t ecm_pid;
    std::uint16_t video_ecm_pid;
    std::uint16_t audio_ecm_pid;
    std::uint8_t reserved2[16];
    PSITeletextEntry teletext[kPSIMaxTeletext];
    std::uint8_t teletext_count;
    std::uint16_t subtitle_pid;
    PSISubtitleEntry subtitles[kPSIMaxSubtitles];
    std::uint8_t subtitle_count;
};

// Called once per scan on the worker thread, also after a stop or time-outs (count may be 0).
// The records and the array belong to the scanner and are valid during the call only.
typedef void (*PSIResultCallback)(void* context, PSIProgramInfo** records, std::uint16_t count);

// Starts a scan of `graph`'s transport stream (a moxana::CGraph). `ca_system_id` chooses the CA
// descriptors that give ECM and EMM PIDs (0: any). Returns 1, or 0 without doing anything when a
// scan exists (also from inside the result callback).
int StartPSI(PSIResultCallback callback, void* context, std::uint16_t ca_system_id, void* graph);
// Asks a running scan to end at its next wait; does not wait. 0 when there is no scan.
int StopPSI();

}  // extern "C"
