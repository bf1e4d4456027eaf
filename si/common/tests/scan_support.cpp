#include "scan_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "tsgen/description.h"
#include "tsgen/renderer.h"

namespace si::test {

namespace {
constexpr std::size_t kBufferPackets = 7;
}

StreamFeeder::StreamFeeder(Bytes stream) : stream_(std::move(stream)) {
    thread_ = std::thread([this] {
        const std::size_t chunk = 188 * kBufferPackets;
        while (!stop_) {
            for (std::size_t pos = 0; pos < stream_.size() && !stop_; pos += chunk) {
                const std::size_t n = std::min(chunk, stream_.size() - pos);
                moxana::CGraph::DispatchTsBuffer(stream_.data() + pos, static_cast<int>(n));
            }
            std::this_thread::yield();
        }
    });
}

StreamFeeder::~StreamFeeder() {
    stop_ = true;
    thread_.join();
}

Bytes Render(const nlohmann::json& description, double seconds) {
    auto d = tsgen::ParseDescription(description.dump(), {});
    if (!d) {
        ADD_FAILURE() << "description rejected: " << d.error();
        return {};
    }
    auto bytes = tsgen::RenderToBuffer(*d, seconds);
    if (!bytes) {
        ADD_FAILURE() << "render failed: " << bytes.error();
        return {};
    }
    return *bytes;
}

Bytes ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool HaveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    return out;
}

std::string Quote(const std::filesystem::path& p) {
    std::string s = "'";
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "si-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::vector<std::string>> Tshark(const std::filesystem::path& file, const std::string& filter,
                                             const std::vector<std::string>& fields) {
    std::string cmd = "tshark -r " + Quote(file) + " -o mpeg_sect.verify_crc:TRUE -Y " + Quote(filter) +
                      " -T fields -E separator='|' -E occurrence=a -E aggregator=,";
    for (const auto& f : fields) cmd += " -e " + f;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(Run(cmd));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::size_t start = 0;
        for (;;) {
            const auto bar = line.find('|', start);
            row.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> SplitCell(const std::string& cell) {
    std::vector<std::string> out;
    if (cell.empty()) return out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = cell.find(',', start);
        out.push_back(cell.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace si::test
