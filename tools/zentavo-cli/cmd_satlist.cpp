// zentavo-cli satlist [DIR]: the default satellite list of a Transponders folder as JSON, read
// through the DSM library's exported functions as the programs read it.

#include <CLI/CLI.hpp>

#include <string>

#include "commands.h"
#include "platform/codepage.h"
#include "satlist/dsm.h"
#include "satlist/satlist.h"

namespace zcli {

namespace {

bool IsValidUtf8(const std::string& s) {
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// Names are 8-bit strings: keep UTF-8 as it is, read anything else in the system code page.
std::string NameAsUtf8(const char* name) {
    const std::string bytes(name);
    if (IsValidUtf8(bytes)) return bytes;
    return platform::CodePageToUtf8(bytes, platform::SystemCodePage());
}

std::string FailureText(const satlist::ScanStatus& status) {
    const std::string path = status.path.string();
    switch (status.failure) {
        case satlist::ScanFailure::MissingFolder: return path + ": no such folder";
        case satlist::ScanFailure::Unreadable: return path + ": cannot read the file";
        case satlist::ScanFailure::NoSatellite: return path + ": the file names no satellite";
        case satlist::ScanFailure::Internal: return path + ": reading failed";
        case satlist::ScanFailure::None: break;
    }
    return path;
}

void RunSatlist(Context& ctx, const std::filesystem::path& dir) {
    const std::filesystem::path folder = dir.empty() ? satlist::DefaultFolder() : dir;
    // The same entry InitDSM runs on the program directory's folder.
    const satlist::ScanStatus status = satlist::LoadFolder(folder);

    nlohmann::json sats = nlohmann::json::array();
    for (const DSMSatellite& s : satlist::FetchDefaultSatellites()) {
        nlohmann::json tps = nlohmann::json::array();
        for (const DSMTransponder& t : satlist::FetchTransponders(s.number).value_or(
                 std::vector<DSMTransponder>{})) {
            tps.push_back({{"line_index", t.line_index},
                           {"frequency", t.frequency},
                           {"polarisation", t.polarisation},
                           {"symbol_rate", t.symbol_rate}});
        }
        sats.push_back({{"number", s.number}, {"name", NameAsUtf8(s.name)}, {"transponders", tps}});
    }
    ExitDSM();

    PrintJson(ctx, {{"folder", folder.string()}, {"init", status.ok()}, {"satellites", sats}});
    if (!status.ok()) throw CliError(FailureText(status));
}

}  // namespace

void AddSatlistCommands(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand(
        "satlist", "Print the default satellite list of a Transponders folder as JSON");
    auto dir = std::make_shared<std::filesystem::path>();
    cmd->add_option("DIR", *dir, "Transponders folder (default: the program directory's)");
    cmd->callback([&ctx, dir] { RunSatlist(ctx, *dir); });
}

}  // namespace zcli
