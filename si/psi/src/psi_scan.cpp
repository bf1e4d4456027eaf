#include "psi_scan.h"

#include <vector>

#include "psi/psi_control.h"

namespace psi {

namespace {

constexpr std::uint16_t kPatPid = 0x0000;
constexpr std::uint16_t kCatPid = 0x0001;
constexpr std::uint16_t kSdtPid = 0x0011;

std::span<const std::uint8_t> View(const std::uint8_t* section, std::uint16_t length) {
    if (!section) return {};
    return SectionBytes(std::span<const std::uint8_t>(section, length));
}

// section_number and last_section_number of a long section.
bool SectionNumbers(std::span<const std::uint8_t> s, std::uint8_t& number, std::uint8_t& last) {
    if (s.size() < 8) return false;
    number = s[6];
    last = s[7];
    return true;
}

}  // namespace

PsiScan::PsiScan(PSIResultCallback callback, void* context, std::uint16_t ca_system_id, void* graph,
                 si::WaitClock& clock)
    : callback_(callback), context_(context), ca_system_id_(ca_system_id), graph_(graph), events_(clock) {}

void PsiScan::RequestStop() { events_.SetStop(); }

void PsiScan::SetTableFilter(std::uint8_t table_id, std::uint16_t extension, std::uint8_t extension_mask) {
    filter_value_[0] = table_id;
    filter_mask_[0] = 0xFF;
    filter_value_[3] = static_cast<std::uint8_t>(extension >> 8);
    filter_value_[4] = static_cast<std::uint8_t>(extension);
    filter_mask_[3] = extension_mask;
    filter_mask_[4] = extension_mask;
    cdmx_.SetFilter(0, filter_value_, filter_mask_, kFilterLength);
}

si::WakeReason PsiScan::Await(bool first, int timeout_ms) {
    sections_.Clear();
    events_.ResetSection();
    if (first) {
        cdmx_.Start();
    } else {
        cdmx_.Restart();
    }
    const auto reason = events_.Wait(std::chrono::milliseconds(timeout_ms));
    // Also waits for a handler still running, so the records are the worker's again.
    cdmx_.Pause();
    return reason;
}

void PsiScan::Run() {
    records_.clear();
    // The syntax indicator and current_next_indicator stay wanted in every phase.
    filter_value_[1] = 0x80;
    filter_mask_[1] = 0x80;
    filter_value_[5] = 0x01;
    filter_mask_[5] = 0x01;
    cdmx_.RegGraghcallback(graph_);

    cdmx_.RegisterSectionCB(&PsiScan::OnPat, this);
    cdmx_.SetPID(kPatPid);
    SetTableFilter(kPatTable, 0, 0);
    if (Await(true, kPatTimeoutMs) == si::WakeReason::kSection && ReadPmts()) {
        cdmx_.RegisterSectionCB(&PsiScan::OnSdt, this);
        cdmx_.SetPID(kSdtPid);
        SetTableFilter(kSdtActualTable, transport_stream_id_, 0xFF);
        if (Await(false, kSdtTimeoutMs) != si::WakeReason::kStop) {
            cdmx_.RegisterSectionCB(&PsiScan::OnCat, this);
            cdmx_.SetPID(kCatPid);
            SetTableFilter(kCatTable, 0, 0);
            Await(false, kCatTimeoutMs);
        }
    }
    Finish();
}

// False when a stop ended the phase.
bool PsiScan::ReadPmts() {
    cdmx_.RegisterSectionCB(&PsiScan::OnPmt, this);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        current_index_ = static_cast<std::uint16_t>(i);
        SetTableFilter(kPmtTable, records_[i]->program_number, 0xFF);
        cdmx_.SetPID(records_[i]->pmt_pid);
        if (Await(false, kPmtTimeoutMs) == si::WakeReason::kStop) return false;
    }
    return true;
}

void PsiScan::Finish() {
    cdmx_.Stop();
    if (callback_) {
        std::vector<PSIProgramInfo*> table;
        table.reserve(records_.size());
        for (auto& r : records_) table.push_back(r.get());
        callback_(context_, table.data(), static_cast<std::uint16_t>(table.size()));
    }
    records_.clear();
    cdmx_.UnRegGraghcallback();
}

void PsiScan::TableDone() {
    cdmx_.Pause();
    events_.SetSection();
}

void PsiScan::OnPat(void* self, const std::uint8_t* section, std::uint16_t length) {
    auto& scan = *static_cast<PsiScan*>(self);
    const auto s = View(section, length);
    std::uint8_t number = 0, last = 0;
    if (!SectionNumbers(s, number, last) || s[0] != kPatTable) return;
    if (!scan.sections_.Add(number, last)) return;  // a repeat: its programs are in already
    scan.transport_stream_id_ = ParsePat(s, scan.records_);
    if (scan.sections_.Complete()) scan.TableDone();
}

void PsiScan::OnPmt(void* self, const std::uint8_t* section, std::uint16_t length) {
    auto& scan = *static_cast<PsiScan*>(self);
    const auto s = View(section, length);
    if (s.size() < 8 || s[0] != kPmtTable || scan.current_index_ >= scan.records_.size()) return;
    PSIProgramInfo& record = *scan.records_[scan.current_index_];
    if (((s[3] << 8) | s[4]) != record.program_number) return;
    ParsePmt(s, record, scan.current_index_, scan.ca_system_id_);
    scan.TableDone();
}

void PsiScan::OnSdt(void* self, const std::uint8_t* section, std::uint16_t length) {
    auto& scan = *static_cast<PsiScan*>(self);
    const auto s = View(section, length);
    std::uint8_t number = 0, last = 0;
    if (!SectionNumbers(s, number, last) || s[0] != kSdtActualTable) return;
    if (!scan.sections_.Add(number, last)) return;
    ParseSdt(s, scan.records_);
    if (scan.sections_.Complete()) scan.TableDone();
}

void PsiScan::OnCat(void* self, const std::uint8_t* section, std::uint16_t length) {
    auto& scan = *static_cast<PsiScan*>(self);
    const auto s = View(section, length);
    std::uint8_t number = 0, last = 0;
    if (!SectionNumbers(s, number, last) || s[0] != kCatTable) return;
    if (!scan.sections_.Add(number, last)) return;
    const std::uint16_t emm = ParseCat(s, scan.ca_system_id_);
    // A later section of the CAT keeps an EMM PID an earlier one found.
    for (auto& r : scan.records_) {
        if (emm != kNoPid || r->emm_pid == 0) r->emm_pid = emm;
    }
    if (scan.sections_.Complete()) scan.TableDone();
}

}  // namespace psi
