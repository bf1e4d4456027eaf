#pragma once
// One module slot of the host stack: start-up and supervision, the link layer over the physical
// layer's handle, one transport connection, the session table and the application layer. Each
// step runs on the worker thread of its layer and takes that layer's mutex; the layers hand
// units to each other through queues.

#include <array>
#include <atomic>
#include <deque>
#include <span>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camvel/camvel.h"
#include "platform/clock.h"
#include "platform/named_objects.h"
#include "protocol.h"
#include "sync_queue.h"

namespace camvel {

struct LayerLocks {
    platform::NamedMutex physical{"physical_mutex"};
    platform::NamedMutex link{"link_mutex"};
    platform::NamedMutex transport{"transport_mutex"};
    platform::NamedMutex session{"session_mutex"};
    platform::NamedMutex simrm{"simrm_mutex"};
};

// What a slot needs from the stack around it.
class SlotHost {
public:
    virtual ~SlotHost() = default;
    virtual void Raise(int event, Bytes data) = 0;
    virtual void SecondCallback(int code, int value) = 0;
    // The slot's conditional-access session became ready: the stack sends its ca_pmt list.
    virtual void CaSessionReady(int slot) = 0;
    // A status report (events 0 and 12) is due.
    virtual void StatusChanged() = 0;
    // The time date_time reports.
    virtual Bytes DateTimeBody() = 0;
};

enum class SlotState { Empty, Starting, Running, Failed };

struct ModuleRecord {
    bool present = false;
    std::string name;     // the application's menu string
    std::string product;  // the card information structure's product strings
};

// Internal failure codes of a start-up attempt.
enum class StartResult { Ok = 0, Busy = 2, Nothing = 3, WriteError = 4, Link = 5, Absent = 6,
                         Cis = 7, Physical = 8 };

class Slot {
public:
    Slot(int index, int handle, LayerLocks& locks, platform::Clock& clock, SlotHost& host);

    // --- worker steps ---
    void Supervise();
    bool ReceiveLink();
    void TransportStep();
    void SessionStep();
    void ApplicationStep();
    void SecondTick();

    // --- requests of the exports (caller's thread) ---
    bool HasModule() const;
    ModuleRecord Record() const;
    int EnterMenu();
    int MenuAnswer(uint8_t choice);
    int CloseMmi();
    int Answer(std::span<const uint8_t> text);
    // Sends ca_pmt objects on the conditional-access session; with `skip_repeat` an object equal
    // to the last one sent there is left out. False when there is no such session.
    bool SendCaPmts(const std::vector<Bytes>& apdus, bool skip_repeat);
    bool CaReady() const;
    std::vector<uint16_t> CaIds() const;
    void RequestReinit();
    // ioctl 7 selector 0; false when it fails.
    bool RouteStream(bool through_module);
    std::array<uint8_t, kSmartCardStatusBytes> SmartCardStatus() const;
    SlotState State() const { return state_.load(); }
    int Handle() const { return handle_; }

private:
    // physical helpers (caller holds the physical mutex)
    bool Present();
    bool Ioctl(int code, void* argument);
    bool IoRead(uint8_t reg, uint8_t& value);
    bool IoWrite(uint8_t reg, uint8_t value);
    StartResult StartUp();
    StartResult Negotiate();
    // link helpers (caller holds the link and physical mutexes)
    StartResult ReadFromModule(Bytes& packet);
    StartResult ReadPacket(Bytes& packet);
    StartResult WritePacket(const Bytes& packet);
    bool SendMessage(const Bytes& tpdu);
    bool SendTpdu(uint8_t tag, std::span<const uint8_t> payload = {});

    bool Active() const;
    std::optional<uint16_t> SessionOf(uint32_t resource) const;  // simrm mutex held
    void Removed();
    void ResetLayers();
    void Malformed(const char* layer, const std::string& why);
    void SendApdu(uint16_t ssnb, const Bytes& apdu);
    void HandleApdu(uint16_t ssnb, uint32_t resource, const Apdu& apdu);
    void HandleMmi(const Apdu& apdu);

    const int index_;
    const int handle_;
    LayerLocks& locks_;
    platform::Clock& clock_;
    SlotHost& host_;
    std::atomic<SlotState> state_{SlotState::Empty};
    std::atomic<bool> reset_requested_{false};
    std::atomic<bool> reinit_requested_{false};
    platform::Clock::TimePoint retry_at_{};

    // link (link mutex)
    uint16_t buffer_size_ = 0;
    std::deque<Bytes> queued_packets_;
    Bytes link_assembly_;
    bool last_write_busy_ = false;

    // transport (transport mutex)
    enum class Connection { Idle, Creating, Active };
    Connection connection_ = Connection::Idle;
    bool awaiting_ = false;
    bool data_waiting_ = false;
    platform::Clock::TimePoint sent_at_{}, last_heard_{}, last_poll_{};
    Bytes spdu_assembly_;

    // session (session mutex)
    std::map<uint16_t, uint32_t> sessions_;
    uint16_t next_session_ = 1;

    // application (simrm mutex)
    struct AppItem {
        enum class Kind { Opened, Closed, Apdu } kind;
        uint16_t ssnb = 0;
        uint32_t resource = 0;
        Bytes apdu;
    };
    std::map<uint16_t, uint32_t> app_sessions_;
    std::map<uint16_t, std::pair<int, int>> date_time_;  // ssnb -> interval, countdown (s)
    mutable std::mutex record_mutex_;  // record and product: read by the exports
    ModuleRecord record_;
    std::string cis_product_;
    std::vector<uint16_t> ca_ids_;
    bool ca_ready_ = false;
    Bytes last_ca_pmt_;
    std::array<uint8_t, kSmartCardStatusBytes> sc_status_{};

    // queues between the layers (inner locks)
    SyncQueue<Bytes> transport_in_;   // link -> transport: reassembled messages
    SyncQueue<Bytes> transport_out_;  // session/application -> transport: session units
    SyncQueue<Bytes> session_in_;     // transport -> session: session units
    SyncQueue<AppItem> app_in_;       // session -> application
};

}  // namespace camvel
