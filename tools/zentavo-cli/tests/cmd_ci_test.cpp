// zentavo-cli ci, run as a user runs it, on the simulated card with a simulated module. The
// module's workers run on the real clock: the commands wait for the module, not for a time.
// Playing a scrambled program of the sky shows whether the module descrambles it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board_sim/cam_module.h"
#include "pmt_builder.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int exit_code;
    std::vector<nlohmann::json> lines;
    std::string err;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path Temp(const std::string& name) {
    return fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
}

// zentavo-cli --json ARGS, without sound hardware.
Result RunZentavo(const std::string& args, const std::string& input = "") {
    const fs::path in = Temp("ci_cli_in"), out = Temp("ci_cli_out"), err = Temp("ci_cli_err");
    std::ofstream(in) << input;
    const std::string cmd = "SDL_AUDIODRIVER=dummy " + std::string(ZT_BIN_DIR) + "/zentavo-cli --json " + args +
                            " <" + in.string() + " >" + out.string() + " 2>" + err.string();
    const int status = std::system(cmd.c_str());
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, Slurp(err)};
    std::istringstream lines(Slurp(out));
    std::string line;
    while (std::getline(lines, line)) r.lines.push_back(nlohmann::json::parse(line, nullptr, false));
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return r;
}

Result RunCli(const std::string& args, const std::string& input = "") { return RunZentavo("ci " + args, input); }

TEST(CiCli, StatusNamesTheModuleOrSaysNotAvailable) {
    const struct {
        const char* args;
        bool present;
        const char* name;
    } cases[] = {
        {"status", true, "Zentavo CAM"},
        {"status --no-cam", false, "Not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = RunCli(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u);
        const auto& slots = r.lines[0]["slots"];
        ASSERT_EQ(slots.size(), 2u);
        EXPECT_EQ(slots[0]["present"], c.present);
        EXPECT_EQ(slots[0]["name"], c.name);
        EXPECT_EQ(slots[1]["present"], false);
        EXPECT_EQ(slots[1]["name"], "Not available");
    }
}

TEST(CiCli, MenuSessionChoosesAnswersAndCloses) {
    const Result r = RunCli("menu", "2\n1234\n1\n\n0\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> kinds;
    for (const auto& line : r.lines) kinds.push_back(line.begin().key());
    EXPECT_EQ(kinds, (std::vector<std::string>{"menu", "enquiry", "text", "menu", "list", "menu",
                                               "closed"}));
    ASSERT_EQ(r.lines.size(), 7u);
    EXPECT_EQ(r.lines[0]["menu"]["items"][1], "Check PIN");
    EXPECT_EQ(r.lines[1]["enquiry"]["hidden"], true);
    EXPECT_EQ(r.lines[1]["enquiry"]["answer_length"], 4);
    EXPECT_EQ(r.lines[2]["text"], "PIN correct");
    EXPECT_EQ(r.lines[4]["list"]["title"], "Smart card");
}

TEST(CiCli, MenuWithoutAModuleFails) {
    const Result r = RunCli("menu --no-cam");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("no module"), std::string::npos);
}

std::vector<uint8_t> Packet(uint16_t pid, const std::vector<uint8_t>& section) {
    std::vector<uint8_t> p(188, 0xFF);
    p[0] = 0x47;
    p[1] = uint8_t(0x40 | pid >> 8);
    p[2] = uint8_t(pid);
    p[3] = 0x10;
    p[4] = 0x00;  // pointer field
    std::copy(section.begin(), section.end(), p.begin() + 5);
    return p;
}

TEST(CiCli, PmtOfAProgramFromAFileReachesTheModule) {
    const std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                      0x01, 0x23, 0xE1, 0x00, 0, 0, 0, 0};
    const auto pmt = camvel::test::Pmt(0x0123, camvel::test::CaDescriptor(0x4900, 0x1FF0),
                                       {{2, 0x401, {}}, {3, 0x402, {}}});
    const fs::path ts = Temp("ci_cli.ts");
    {
        std::ofstream out(ts, std::ios::binary);
        for (int i = 0; i < 3; ++i) {
            for (const auto& p : {Packet(0, pat), Packet(0x100, pmt)}) {
                out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
            }
        }
    }
    const Result r = RunCli("pmt 291 --ts " + ts.string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["pmt_pid"], 0x100);
    EXPECT_EQ(r.lines[0]["section_bytes"], pmt.size());
    EXPECT_EQ(r.lines[0]["reply"], 0x81);
    EXPECT_EQ(r.lines[0]["clear_pids"], nlohmann::json::array({0x401, 0x402}));

    const Result missing = RunCli("pmt 7 --ts " + ts.string());
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_NE(missing.err.find("no PMT of program 7"), std::string::npos);
    const Result no_file = RunCli("pmt 291");
    EXPECT_NE(no_file.exit_code, 0);
    fs::remove(ts);
}

// The transponder of the default sky that carries the scrambled "Zen Premium" (program 4130,
// video 289, audio 290, CA system 0x4900).
constexpr char kScrambledTransponder[] = "-f 10862 --pol V --port 1 --symbol-rate 22000";
constexpr int kPremium = 4130;
constexpr double kPlaySeconds = 3;

struct Played {
    int frames_decoded, frames_shown;
    int64_t program_packets, scrambled_packets;  // -1: not counted (plain play)
};

// Plays `program` of the tuned transponder, through `ci pmt --play` or plain `play`.
Played PlayTuned(const std::string& tuning, int program, bool ca_pmt_first) {
    const std::string seconds = std::to_string(kPlaySeconds);
    const std::string args = ca_pmt_first ? "ci pmt " + std::to_string(program) + " " + tuning + " --play " + seconds
                                          : "play " + tuning + " --program " + std::to_string(program) +
                                                " --seconds " + seconds;
    const Result r = RunZentavo(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (r.lines.size() != 1 || r.lines[0].is_discarded()) {
        ADD_FAILURE() << "expected one JSON report: " << r.err;
        return {0, 0, -1, -1};
    }
    const nlohmann::json& j = r.lines[0];
    if (!ca_pmt_first) return {j["frames_decoded"].get<int>(), j["frames_shown"].get<int>(), -1, -1};
    EXPECT_EQ(j["program"], program);
    const nlohmann::json& p = j["play"];
    return {p["frames_decoded"].get<int>(), p["frames_shown"].get<int>(), p["program_packets"].get<int64_t>(),
            p["scrambled_packets"].get<int64_t>()};
}

TEST(CiCli, AScrambledProgramShowsPicturesOnlyAfterTheModuleTookItsCaPmt) {
    const struct {
        const char* name;
        bool ca_pmt_first;
        bool pictures;
    } cases[] = {
        {"play alone", false, false},
        {"ci pmt --play", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = PlayTuned(kScrambledTransponder, kPremium, c.ca_pmt_first);
        if (c.pictures) {
            EXPECT_GT(p.frames_decoded, 10);
            EXPECT_GT(p.frames_shown, 10);
        } else {
            EXPECT_EQ(p.frames_decoded, 0);
            EXPECT_EQ(p.frames_shown, 0);
        }
        if (c.ca_pmt_first) {
            EXPECT_GT(p.program_packets, 100);
            EXPECT_EQ(p.scrambled_packets, 0);
        }
    }
}

// A scrambled program of the default sky whose CA systems the simulated module does not have.
struct ForeignProgram {
    std::string tuning;
    int program = 0;
};
std::optional<ForeignProgram> FindForeignCaProgram() {
    const std::vector<uint16_t> ours = board_sim::CamSettings{}.ca_system_ids;
    std::ifstream index_file(fs::path(ZT_SOURCE_DIR) / "data" / "sky" / "sky.json");
    const auto index = nlohmann::json::parse(index_file, nullptr, false);
    if (index.is_discarded()) return std::nullopt;
    for (const auto& sat : index["satellites"]) {
        for (const auto& tp : sat["transponders"]) {
            std::ifstream f(fs::path(ZT_SOURCE_DIR) / "data" / "sky" / tp["file"].get<std::string>());
            const auto d = nlohmann::json::parse(f, nullptr, false);
            if (d.is_discarded()) continue;
            for (const auto& s : d["services"]) {
                if (!s.contains("ca") || !s.contains("scrambling")) continue;
                bool foreign = true;
                for (const auto& ca : s["ca"]) {
                    const auto id = uint16_t(std::stoul(ca["system_id"].get<std::string>(), nullptr, 0));
                    foreign = foreign && std::find(ours.begin(), ours.end(), id) == ours.end();
                }
                if (!foreign) continue;
                const std::string pol = tp["polarization"].get<std::string>() == "h" ? "H" : "V";
                return ForeignProgram{"-f " + std::to_string(tp["frequency_mhz"].get<int>()) + " --pol " + pol +
                                          " --port " + std::to_string(sat["diseqc_port"].get<int>()) +
                                          " --symbol-rate " + std::to_string(tp["symbol_rate_ksps"].get<int>()),
                                      s["service_id"].get<int>()};
            }
        }
    }
    return std::nullopt;
}

TEST(CiCli, AProgramOfAForeignCaSystemStaysScrambled) {
    const auto foreign = FindForeignCaProgram();
    if (!foreign) GTEST_SKIP() << "the sky has no program of a CA system the module lacks";
    const Played p = PlayTuned(foreign->tuning, foreign->program, true);
    EXPECT_EQ(p.frames_decoded, 0);
    EXPECT_GT(p.program_packets, 100);
    EXPECT_EQ(p.scrambled_packets, p.program_packets);
}

}  // namespace
