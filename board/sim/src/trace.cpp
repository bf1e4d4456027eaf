#include "board_sim/trace.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "board_sim/diseqc.h"

namespace board_sim {

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += buf;
    }
    return s;
}

}  // namespace

std::string FormatTraceEntry(const TraceEntry& e) {
    std::string line = e.op;
    char buf[32];
    if (e.device) {
        std::snprintf(buf, sizeof buf, " %02X", *e.device);
        line += buf;
        if (!e.written.empty()) line += " w=" + Hex(e.written);
        if (!e.read.empty()) line += " r=" + Hex(e.read);
        line += e.acknowledged ? " ack" : " nak";
        return line;
    }
    line += "(";
    for (size_t i = 0; i < e.args.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "0x%X" : ", 0x%X", e.args[i]);
        line += buf;
    }
    line += ")";
    if (!e.read.empty()) line += " r=" + Hex(e.read);
    line += e.acknowledged ? " ok" : " failed";
    return line;
}

std::string FormatDiseqcEvent(const DiseqcEvent& e) {
    switch (e.kind) {
        case DiseqcEvent::Kind::BurstA: return "burst A";
        case DiseqcEvent::Kind::BurstB: return "burst B";
        case DiseqcEvent::Kind::Garbled: return "garbled " + Hex(e.bytes);
        case DiseqcEvent::Kind::Message: break;
    }
    return Hex(e.bytes);
}

void Trace::Record(TraceEntry entry) {
    Listener listener;
    std::string file;
    {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin(), entries_.begin() + kMaxEntries / 2);
        entries_.push_back(entry);
        listener = listener_;
        file = file_;
    }
    if (!file.empty()) {
        // One write per line with O_APPEND: lines of several processes never tear.
        const std::string line = std::to_string(::getpid()) + " " + FormatTraceEntry(entry) + "\n";
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    if (listener) listener(entry);
}

std::vector<TraceEntry> Trace::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void Trace::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void Trace::SetListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void Trace::SetFile(std::string path) {
    std::lock_guard lock(mutex_);
    file_ = std::move(path);
}

}  // namespace board_sim
