#pragma once
// A simulated conditional-access module for the card's Common Interface slot.
//
// It answers on attribute memory (a card information structure and the configuration register)
// and on its four I/O registers with the module side of the Common Interface protocol: buffer size
// negotiation, link packets, one transport connection, sessions, the resource manager,
// application information with a menu, conditional-access support, date and time, and MMI
// dialogues. Module time runs on the clock it is given. Faults for tests are set in CamSettings or
// while running; a fault ends at the next reset of the module unless stated otherwise.
//
// Thread safe: the card calls it under its own lock; tests and the capture stream may inspect it
// from other threads.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board_sim/cam.h"

namespace platform {
class Clock;
}

namespace board_sim {

// What the module does wrong, for tests of the host's recovery.
enum class CamFault {
    None,
    Silent,            // status reads show neither data nor free space; no data is taken
    Mute,              // takes every packet and never answers
    OversizedPacket,   // announces a link packet of 0x0400 bytes
    BadTpduLength,     // the next transport reply's length field runs past its packet
    BadSpdu,           // the next session unit carries a length that does not fit
    BadApdu,           // the next application object's length field runs past its session unit
    BadTextLength,     // the next menu carries a text whose length field runs past the menu
    BrokenCis,         // the card information structure has no configuration tuple (lasts)
};

struct CamSettings {
    uint16_t buffer_size = 1024;                 // offered in the size negotiation
    std::string menu_name = "Zentavo CAM";       // application information menu string
    uint16_t manufacturer = 0x5A54;
    std::vector<uint16_t> ca_system_ids{0x4900, 0x0B00};
    std::string pin = "1234";
    int ready_delay_ms = 0;          // a slow module: ready this long after a reset
    int port_busy_reads = 0;         // access-port reads that show busy after each command
    int status_busy_reads = 0;       // status reads without the free bit after each packet
    uint8_t date_time_interval = 10; // seconds between periodic date_time reports, 0: once
    bool open_all_resources = false; // open a session to every resource the host announces
    CamFault fault = CamFault::None;
};

// What the module has seen, for assertions.
struct CamObservations {
    int resets = 0;
    bool configured = false;          // the configuration index was written
    uint16_t negotiated_size = 0;     // buffer size the host wrote back, 0 before
    std::vector<uint32_t> host_resources;    // from the host's profile reply
    std::vector<uint32_t> opened_resources;  // sessions the host accepted, in order
    std::vector<uint32_t> refused_resources; // sessions the host refused
    std::vector<std::vector<uint8_t>> ca_pmts;  // every ca_pmt object body received
    std::vector<std::vector<uint8_t>> date_times;  // every date_time body received
    std::vector<std::vector<uint8_t>> answers;   // every MMI answ body received
    std::vector<uint8_t> menu_answers;           // every menu_answ choice received
    int application_info_enquiries = 0;
    int ca_info_enquiries = 0;
    int enter_menus = 0;
    int host_close_mmis = 0;
    int polls = 0;                    // empty data units from the host
    int link_errors = 0;              // bytes written or read out of protocol
};

class SimCam final : public CamModel {
public:
    SimCam(CamSettings settings, platform::Clock& clock);
    ~SimCam() override;
    SimCam(const SimCam&) = delete;
    SimCam& operator=(const SimCam&) = delete;

    // --- CamModel ---
    void Reset() override;
    bool Ready() const override;
    uint8_t ReadAttribute(uint16_t address) override;
    void WriteAttribute(uint16_t address, uint8_t value) override;
    uint8_t ReadIo(uint8_t reg) override;
    void WriteIo(uint8_t reg, uint8_t value) override;
    int PortBusyReads() const override;
    std::vector<uint16_t> DescrambledPids() const override;

    // Program numbers with an accepted ca_pmt and, for each, the PIDs it clears.
    std::map<uint16_t, std::set<uint16_t>> Services() const;
    CamObservations Observations() const;

    // Faults while running.
    void SetFault(CamFault fault);
    void SetStatusBusyReads(int reads);
    void SetPortBusyReads(int reads);

    // The card information structure as read at even attribute addresses.
    std::vector<uint8_t> Cis() const;
    // The attribute address of the configuration register and the index it expects.
    static constexpr uint16_t kConfigBase = 0x0200;
    static constexpr uint8_t kConfigIndex = 0x0F;
    static constexpr uint8_t kTransportId = 1;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace board_sim
