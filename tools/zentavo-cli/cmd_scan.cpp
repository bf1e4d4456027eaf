// zentavo-cli scan | nit: the PSI and NIT scanners over a transport stream file. The file's bytes
// go, over and over, through the media graph's grabber fan-out (CGraph::DispatchTsBuffer), where
// the scanners' section demultiplexer takes them as it takes the card's stream.

#include <CLI/CLI.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "platform/codepage.h"
#include "mediagraph/graph.h"
#include "nit/nit.h"
#include "nit/nit_control.h"
#include "psi/psi.h"
#include "psi/psi_control.h"

namespace zcli {

namespace {

using nlohmann::json;

std::vector<std::uint8_t> ReadTs(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError("cannot open " + path);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() < 188) throw CliError(path + ": not a transport stream");
    return bytes;
}

// Plays the file into the grabber fan-out until destroyed.
class FileLoop {
public:
    explicit FileLoop(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
        thread_ = std::thread([this] {
            constexpr std::size_t kBuffer = 188 * 64;
            while (!stop_) {
                for (std::size_t pos = 0; pos < bytes_.size() && !stop_; pos += kBuffer) {
                    const std::size_t n = std::min(kBuffer, bytes_.size() - pos);
                    moxana::CGraph::DispatchTsBuffer(bytes_.data() + pos, static_cast<int>(n));
                }
                std::this_thread::yield();
            }
        });
    }
    ~FileLoop() {
        stop_ = true;
        thread_.join();
    }
    FileLoop(const FileLoop&) = delete;
    FileLoop& operator=(const FileLoop&) = delete;

private:
    std::vector<std::uint8_t> bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string Hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

std::string Text(const char* bytes, std::size_t max) {
    std::string s(bytes, strnlen(bytes, max));
    // Names are code page 936 bytes; JSON wants UTF-8.
    return platform::CodePageToUtf8(s, platform::kCodePageChinese);
}

json AudioWord(std::uint16_t word) {
    if (word == 0 || word == 0x1FFF) return nullptr;
    const char* kind = (word & kPSIAudioAc3) ? "ac3" : (word & kPSIAudioMpeg2) ? "mpeg2" : "mpeg1";
    return {{"word", Hex(word)}, {"pid", Hex(word & 0x1FFF)}, {"kind", kind}};
}

json ProgramJson(const PSIProgramInfo& r) {
    json others = json::array();
    for (unsigned i = 0; i < r.other_count; ++i) others.push_back(Hex(r.other_pids[i]));
    json teletext = json::array();
    for (unsigned i = 0; i < r.teletext_count && i < kPSIMaxTeletext; ++i) {
        const auto& t = r.teletext[i];
        teletext.push_back({{"pid", Hex(t.pid)},
                            {"language", std::string(reinterpret_cast<const char*>(t.language), 3)},
                            {"type", t.teletext_type},
                            {"magazine", t.magazine},
                            {"page", Hex(t.page)}});
    }
    json subtitles = json::array();
    for (unsigned i = 0; i < r.subtitle_count && i < kPSIMaxSubtitles; ++i) {
        const auto& s = r.subtitles[i];
        subtitles.push_back({{"language", std::string(reinterpret_cast<const char*>(s.language), 3)},
                             {"type", s.subtitling_type},
                             {"composition_page", (s.composition_page_id[0] << 8) | s.composition_page_id[1]},
                             {"ancillary_page", (s.ancillary_page_id[0] << 8) | s.ancillary_page_id[1]}});
    }
    return {
        {"service_id", r.program_number},
        {"name", Text(r.name, sizeof r.name)},
        {"pmt_pid", Hex(r.pmt_pid)},
        {"pcr_pid", Hex(r.pcr_pid)},
        {"video_pid", Hex(r.video_pid)},
        {"audio", json::array({AudioWord(r.audio_pid[0]), AudioWord(r.audio_pid[1])})},
        {"other_pids", others},
        {"scrambled", r.scrambled != 0},
        {"per_stream_ecm", r.per_stream_ecm != 0},
        {"ecm_pid", Hex(r.ecm_pid)},
        {"video_ecm_pid", Hex(r.video_ecm_pid)},
        {"audio_ecm_pid", Hex(r.audio_ecm_pid)},
        {"emm_pid", Hex(r.emm_pid)},
        {"teletext", teletext},
        {"subtitle_pid", Hex(r.subtitle_pid)},
        {"subtitles", subtitles},
    };
}

json NodeJson(const NITTransponderInfo& n) {
    json j = {{"type", n.type == NIT_SATELLITE ? "satellite" : n.type == NIT_CABLE ? "cable" : "terrestrial"},
              {"network_id", n.network_id},
              {"network_name", Text(n.network_name, sizeof n.network_name)},
              {"original_network_id", n.original_network_id},
              {"transport_stream_id", n.transport_stream_id},
              {"frequency", n.frequency},
              {"symbol_rate", n.symbol_rate}};
    if (n.type == NIT_SATELLITE) {
        const auto flags = n.delivery.satellite.flags;
        static constexpr const char* kPolarization[] = {"H", "V", "L", "R"};
        j["orbital_position"] = n.delivery.satellite.orbital_position;
        j["east"] = (flags & 1) != 0;
        j["polarization"] = kPolarization[(flags >> 1) & 3];
    } else if (n.type == NIT_CABLE) {
        j["modulation"] = n.delivery.cable.modulation;
    }
    return j;
}

// What a scanner's callback hands over, copied for the main thread.
template <class T>
struct Results {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<T> items;
    bool finished = false;
};

void RunPsiScan(Context& ctx, const std::string& file, unsigned ca_system) {
    FileLoop loop(ReadTs(file));
    moxana::CGraph graph(u"file");
    Results<PSIProgramInfo> results;
    auto callback = [](void* context, PSIProgramInfo** records, std::uint16_t count) {
        auto& r = *static_cast<Results<PSIProgramInfo>*>(context);
        std::lock_guard lock(r.mutex);
        for (std::uint16_t i = 0; i < count; ++i) r.items.push_back(*records[i]);
        r.finished = true;
        r.done.notify_all();
    };
    if (StartPSI(callback, &results, static_cast<std::uint16_t>(ca_system), &graph) != 1) {
        throw CliError("a PSI scan is already running");
    }
    psi::WaitForPSIIdle();
    std::lock_guard lock(results.mutex);
    for (const auto& r : results.items) PrintJson(ctx, ProgramJson(r));
    if (results.items.empty()) ctx.exit_code = 3;
}

void RunNitScan(Context& ctx, const std::string& file) {
    FileLoop loop(ReadTs(file));
    moxana::CGraph graph(u"file");
    Results<NITTransponderInfo> results;
    auto callback = [](void* context, NITTransponderInfo* first) {
        auto& r = *static_cast<Results<NITTransponderInfo>*>(context);
        std::lock_guard lock(r.mutex);
        for (auto* n = first; n; n = n->next) r.items.push_back(*n);
    };
    StartSearchNIT(&results, callback, &graph);
    nit::WaitForNITIdle();
    std::lock_guard lock(results.mutex);
    for (auto& n : results.items) PrintJson(ctx, NodeJson(n));
    if (results.items.empty()) ctx.exit_code = 3;
}

}  // namespace

void AddScanCommands(CLI::App& app, Context& ctx) {
    struct Options {
        std::string ts;
        unsigned ca_system = 0x4900;
    };
    auto options = std::make_shared<Options>();
    auto* scan = app.add_subcommand("scan", "Find the programs of a transport stream (PAT, PMT, SDT, CAT)");
    scan->add_option("--ts", options->ts, "Transport stream file")->required()->check(CLI::ExistingFile);
    scan->add_option("--ca", options->ca_system, "CA system id whose ECM/EMM PIDs are reported (0: any)")
        ->default_val(0x4900);
    scan->callback([&ctx, options] { RunPsiScan(ctx, options->ts, options->ca_system); });

    auto* nit = app.add_subcommand("nit", "List the transponders the network information table names");
    nit->add_option("--ts", options->ts, "Transport stream file")->required()->check(CLI::ExistingFile);
    nit->callback([&ctx, options] { RunNitScan(ctx, options->ts); });
}

}  // namespace zcli
