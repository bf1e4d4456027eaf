#pragma once
// PSI/SI table builders, one class per table. Each Build() returns the table's complete
// sections (with CRC where the table has one), split over as many sections as the size limit
// needs. Descriptors are passed already built (see descriptors.h).

#include <cstdint>
#include <optional>
#include <vector>

#include "tsgen/bytes.h"

namespace tsgen {

namespace table_id {
inline constexpr uint8_t kPat = 0x00;
inline constexpr uint8_t kCat = 0x01;
inline constexpr uint8_t kPmt = 0x02;
inline constexpr uint8_t kNitActual = 0x40;
inline constexpr uint8_t kNitOther = 0x41;
inline constexpr uint8_t kSdtActual = 0x42;
inline constexpr uint8_t kEitPfActual = 0x4E;
inline constexpr uint8_t kEitScheduleActual = 0x50;
inline constexpr uint8_t kTdt = 0x70;
inline constexpr uint8_t kTot = 0x73;
inline constexpr uint8_t kMpe = 0x3E;
inline constexpr uint8_t kEcmEven = 0x80;
inline constexpr uint8_t kEcmOdd = 0x81;
inline constexpr uint8_t kEmm = 0x82;
}  // namespace table_id

namespace pid {
inline constexpr uint16_t kPat = 0x0000;
inline constexpr uint16_t kCat = 0x0001;
inline constexpr uint16_t kNit = 0x0010;
inline constexpr uint16_t kSdt = 0x0011;
inline constexpr uint16_t kEit = 0x0012;
inline constexpr uint16_t kTdt = 0x0014;
}  // namespace pid

struct PatTable {
    struct Program {
        uint16_t program_number = 0;  // 0 names the network PID
        uint16_t pid = 0;
    };
    uint16_t transport_stream_id = 0;
    uint8_t version = 0;
    std::vector<Program> programs;
    std::vector<Bytes> Build() const;
};

struct PmtTable {
    struct Stream {
        uint8_t stream_type = 0;
        uint16_t pid = 0;
        Bytes descriptors;
    };
    uint16_t program_number = 0;
    uint8_t version = 0;
    uint16_t pcr_pid = 0x1FFF;
    Bytes program_descriptors;
    std::vector<Stream> streams;
    // A PMT is one section; streams that do not fit are left out.
    std::vector<Bytes> Build() const;
};

struct CatTable {
    uint8_t version = 0;
    Bytes descriptors;
    std::vector<Bytes> Build() const;
};

struct SdtTable {
    struct Service {
        uint16_t service_id = 0;
        bool eit_schedule = false;
        bool eit_present_following = false;
        uint8_t running_status = 4;  // running
        bool free_ca_mode = false;
        Bytes descriptors;
    };
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = 0;
    uint8_t version = 0;
    std::vector<Service> services;
    std::vector<Bytes> Build() const;
};

struct NitTable {
    struct TransportStream {
        uint16_t transport_stream_id = 0;
        uint16_t original_network_id = 0;
        Bytes descriptors;
    };
    uint8_t table_id = table_id::kNitActual;
    uint16_t network_id = 0;
    uint8_t version = 0;
    Bytes network_descriptors;  // repeated in every section
    std::vector<TransportStream> transport_streams;
    // The transport streams are spread over at least this many sections, in order.
    uint8_t min_sections = 1;
    std::vector<Bytes> Build() const;
};

struct EitEvent {
    uint16_t event_id = 0;
    int64_t start = 0;  // seconds since 1970 (UTC)
    uint32_t duration = 0;
    uint8_t running_status = 0;
    bool free_ca_mode = false;
    Bytes descriptors;
};

// EIT present/following: section 0 holds the present event, section 1 the following one; either
// may be empty.
struct EitPresentFollowingTable {
    uint8_t table_id = table_id::kEitPfActual;
    uint16_t service_id = 0;
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = 0;
    uint8_t version = 0;
    std::optional<EitEvent> present;
    std::optional<EitEvent> following;
    std::vector<Bytes> Build() const;
};

// EIT schedule: events laid into 3-hour segments counted from midnight UTC of `day_start`, one
// section per segment (8 section numbers per segment), 4 days per table_id from 0x50 on.
// Segments up to the last used one are all sent, empty ones included.
struct EitScheduleTable {
    uint16_t service_id = 0;
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = 0;
    uint8_t version = 0;
    int64_t day_start = 0;
    std::vector<EitEvent> events;
    std::vector<Bytes> Build() const;
};

struct TdtTable {
    int64_t utc = 0;
    std::vector<Bytes> Build() const;
};

struct TotTable {
    int64_t utc = 0;
    Bytes descriptors;
    std::vector<Bytes> Build() const;
};

// A private section for an ECM or EMM PID (short form, no CRC): table_id then the payload.
Bytes BuildCaMessageSection(uint8_t table_id, std::span<const uint8_t> payload);

}  // namespace tsgen
