#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include <unistd.h>

#include "tsgen/renderer.h"

namespace tsgen::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tsgen-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string Quote(const std::filesystem::path& p) {
    std::string s = "'";
    for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

bool HaveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Run(const std::string& command) {
    struct Closer {
        void operator()(FILE* f) const { ::pclose(f); }
    };
    std::unique_ptr<FILE, Closer> pipe(::popen((command + " 2>/dev/null").c_str(), "r"));
    if (!pipe) return {};
    std::string out;
    std::array<char, 65536> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    return out;
}

Description Parse(const std::string& json_text, const std::filesystem::path& base_dir) {
    auto r = ParseDescription(json_text, base_dir);
    if (!r) {
        ADD_FAILURE() << "description rejected: " << r.error();
        return Description{};
    }
    return *r;
}

Description Parse(const nlohmann::json& j) { return Parse(j.dump()); }

void RenderFile(const Description& d, double seconds, const std::filesystem::path& file) {
    auto r = RenderToFile(d, seconds, file);
    ASSERT_TRUE(r) << r.error();
}

void WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

nlohmann::json Ffprobe(const std::filesystem::path& file, bool count_frames) {
    std::string cmd = "ffprobe -v error " + std::string(count_frames ? "-count_frames " : "") +
                      "-show_programs -show_streams -of json " + Quote(file);
    auto j = nlohmann::json::parse(Run(cmd), nullptr, false);
    return j.is_discarded() ? nlohmann::json::object() : j;
}

std::vector<std::vector<std::string>> Tshark(const std::filesystem::path& file, const std::string& filter,
                                             const std::vector<std::string>& fields) {
    std::string cmd = "tshark -r " + Quote(file) + " -o mpeg_sect.verify_crc:TRUE -Y " + Quote(filter) +
                      " -T fields -E separator='|' -E occurrence=a -E aggregator='~'";
    for (const auto& f : fields) cmd += " -e " + f;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(Run(cmd));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::string cell;
        std::istringstream cells(line);
        while (std::getline(cells, cell, '|')) row.push_back(cell);
        while (row.size() < fields.size()) row.emplace_back();
        rows.push_back(std::move(row));
    }
    return rows;
}

size_t TsharkCount(const std::filesystem::path& file, const std::string& filter) {
    return Tshark(file, filter, {"frame.number"}).size();
}

std::vector<std::string> Split(const std::string& cell) {
    std::vector<std::string> out;
    std::istringstream in(cell);
    std::string v;
    while (std::getline(in, v, '~')) out.push_back(v);
    return out;
}

std::vector<std::vector<std::string>> TsharkZip(const std::filesystem::path& file, const std::string& filter,
                                                const std::vector<std::string>& fields) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : Tshark(file, filter, fields)) {
        std::vector<std::vector<std::string>> columns;
        for (const auto& cell : row) columns.push_back(Split(cell));
        for (size_t k = 0; k < columns[0].size(); ++k) {
            std::vector<std::string> tuple;
            for (const auto& c : columns) tuple.push_back(k < c.size() ? c[k] : std::string());
            out.push_back(std::move(tuple));
        }
    }
    return out;
}

std::vector<std::string> TsharkValues(const std::filesystem::path& file, const std::string& filter,
                                      const std::string& field) {
    std::vector<std::string> out;
    for (const auto& row : Tshark(file, filter, {field})) {
        for (auto& v : Split(row[0])) out.push_back(std::move(v));
    }
    return out;
}

nlohmann::json SmallMux() {
    return nlohmann::json::parse(R"({
      "transport_stream_id": 4660, "original_network_id": 9029,
      "video": {"width": 352, "height": 288, "bit_rate": 600000},
      "services": [
        {"service_id": 1, "pmt_pid": 256, "name": "Test One", "provider": "Zentavo",
         "streams": [{"type": 2, "pid": 257}, {"type": 3, "pid": 258, "language": "eng"}]}
      ]
    })");
}

}  // namespace tsgen::test
