// zentavo-cli scan and nit, run as a user runs them, on a tsgen multiplex written to a file.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tsgen/description.h"
#include "tsgen/renderer.h"

namespace {

using nlohmann::json;

struct Output {
    int status = -1;
    std::vector<json> lines;
};

Output RunCli(const std::string& args) {
    const std::string cmd = std::string(ZT_BIN_DIR) + "/zentavo-cli --json " + args + " 2>/dev/null";
    Output out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
    out.status = ::pclose(pipe);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.lines.push_back(json::parse(line, nullptr, false));
    }
    return out;
}

std::filesystem::path RenderMux() {
    const json description = {
        {"transport_stream_id", 0x0456},
        {"intervals", {{"sdt", 200}, {"cat", 200}, {"nit", 200}}},
        {"cat", {{"emm", json::array({{{"system_id", "0x4900"}, {"emm_pid", "0x0900"}}})}}},
        {"services",
         json::array({{{"service_id", 101}, {"pmt_pid", "0x100"}, {"name_hex", "11 4e2d 6587"},
                       {"streams", json::array({{{"type", "0x80"}, {"pid", "0x101"}},
                                                {{"type", 6}, {"pid", "0x104"},
                                                 {"teletext", json::array({{{"language", "eng"}, {"type", 1}, {"page", 100}}})}}})}},
                      {{"service_id", 102}, {"pmt_pid", "0x110"}, {"name", "Two"},
                       {"ca", json::array({{{"system_id", "0x4900"}, {"ecm_pid", "0x0800"}}})},
                       {"streams", json::array({{{"type", "0x81"}, {"pid", "0x112"}}})}}})},
        {"nit", {{"network_id", 0x0085}, {"name", "Net"}, {"sections", 2},
                 {"transport_streams",
                  json::array({{{"transport_stream_id", 2}, {"original_network_id", 1}, {"services", json::array()},
                                {"cable", {{"frequency_khz", 346000}, {"symbol_rate_ksps", 6875}, {"modulation", "64qam"}}}},
                               {{"transport_stream_id", 1}, {"original_network_id", 1}, {"services", json::array()},
                                {"cable", {{"frequency_khz", 338000}, {"symbol_rate_ksps", 6875}, {"modulation", "256qam"}}}}})}}},
    };
    auto d = tsgen::ParseDescription(description.dump(), {});
    EXPECT_TRUE(d) << d.error();
    const auto file = std::filesystem::temp_directory_path() / ("cli-scan-" + std::to_string(::getpid()) + ".ts");
    auto written = tsgen::RenderToFile(*d, 0.5, file);
    EXPECT_TRUE(written) << written.error();
    return file;
}

TEST(CliScan, PrintsEveryProgramAndEveryTransponder) {
    const auto file = RenderMux();
    const Output scan = RunCli("scan --ts " + file.string());
    EXPECT_EQ(scan.status, 0);
    ASSERT_EQ(scan.lines.size(), 2u);
    EXPECT_EQ(scan.lines[0]["service_id"], 101);
    EXPECT_EQ(scan.lines[0]["name"], "中文");
    EXPECT_EQ(scan.lines[0]["pmt_pid"], "0x0100");
    EXPECT_EQ(scan.lines[0]["other_pids"], json({"0x0101", "0x0104"}));
    EXPECT_EQ(scan.lines[0]["teletext"][0]["language"], "eng");
    EXPECT_EQ(scan.lines[0]["emm_pid"], "0x0900");
    EXPECT_EQ(scan.lines[1]["name"], "Two");
    EXPECT_EQ(scan.lines[1]["scrambled"], true);
    EXPECT_EQ(scan.lines[1]["ecm_pid"], "0x0800");
    EXPECT_EQ(scan.lines[1]["audio"][0]["kind"], "ac3");

    const Output nit = RunCli("nit --ts " + file.string());
    EXPECT_EQ(nit.status, 0);
    ASSERT_EQ(nit.lines.size(), 2u);
    EXPECT_EQ(nit.lines[0]["frequency"], 338000);
    EXPECT_EQ(nit.lines[0]["modulation"], 5);
    EXPECT_EQ(nit.lines[1]["frequency"], 346000);
    EXPECT_EQ(nit.lines[1]["network_name"], "Net");
    std::filesystem::remove(file);
}

TEST(CliScan, MissingFileFails) {
    EXPECT_NE(RunCli("scan --ts /nonexistent.ts").status, 0);
    EXPECT_NE(RunCli("nit --ts /nonexistent.ts").status, 0);
}

}  // namespace
