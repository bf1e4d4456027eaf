#pragma once
// NIT: the network scanner. StartSearchNIT collects, on a worker thread, the sections of the
// actual network's NIT from a media graph's transport stream for at most 8 s and hands the
// transponders its delivery system descriptors name, sorted by frequency without duplicates, to
// the caller's callback.

#include <cstdint>

extern "C" {

enum NITDeliveryType : std::uint32_t { NIT_SATELLITE = 0, NIT_CABLE = 1, NIT_TERRESTRIAL = 2 };

struct NITTransponderInfo {
    std::uint32_t type;  // NITDeliveryType
    std::uint16_t network_id;
    char network_name[16];  // NUL-terminated; "NONAME" when the section names no network
    std::uint16_t original_network_id;
    std::uint16_t transport_stream_id;
    std::uint32_t frequency;    // satellite MHz, cable kHz, terrestrial kHz
    std::uint32_t symbol_rate;  // ksymbol/s; terrestrial: bandwidth bits 0-2, constellation 3-4,
                                // hierarchy 5-7, transmission mode 10-11
    union {
        struct {
            std::uint16_t orbital_position;  // tenths of a degree
            // bit 0 west_east_flag, bits 1-2 polarization, bits 3-7 low modulation bits
            std::uint8_t flags;
        } satellite;
        struct {
            std::uint8_t modulation;  // 1 16-QAM .. 5 256-QAM
        } cable;
    } delivery;
    NITTransponderInfo* next;
};

// Called at most once per scan, on the worker thread, only when at least one node was found.
// The nodes belong to the scanner and are valid during the call only.
typedef void (*NITResultCallback)(void* context, NITTransponderInfo* first);

// Starts a scan of `graph`'s transport stream (a moxana::CGraph) unless one exists; always
// returns non-zero.
int StartSearchNIT(void* context, NITResultCallback callback, void* graph);
// Ends a running scan's wait early; the nodes found so far are still delivered. Does not wait.
void StopSearchNIT();

}  // extern "C"
