// zentavo-cli defaults: the main job until the player exists. Reads the default satellite list of
// the program directory, builds a fresh channel database from it, saves it as "Program.lst" and
// prints it.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli_context.h"
#include "commands.h"
#include "database/program_list_file.h"
#include "database/records.h"
#include "db_json.h"
#include "player/curset.h"
#include "player/language.h"
#include "player/text_ids.h"
#include "platform/program_dir.h"
#include "satlist/dsm.h"
#include "satlist/satlist.h"

namespace zcli {
namespace {

using database::CReceiverAttr;
using database::CSatelliteAttr;
using database::CTransponderAttr;

// The LNB a satellite of the default list gets: a universal (dual-oscillator 9.75/10.6 GHz) LNB
// for Ku band, a C-band LNB for downlinks below 5 GHz. These are the dishes most users have; the
// satellite dialogs let them change it.
CSatelliteAttr SatelliteFor(const DSMSatellite& def,
                            const std::vector<DSMTransponder>& transponders) {
    CSatelliteAttr s;
    s.m_strName = def.name;
    const bool c_band = !transponders.empty() && transponders.front().frequency < 5000;
    if (c_band) {
        s.m_byLNBType = 0;
        s.m_dwLowOscillator = 5150;
        s.m_dwHighOscillator = 5150;
    } else {
        s.m_byLNBType = 2;
        s.m_dwLowOscillator = 9750;
        s.m_dwHighOscillator = 10600;
    }
    return s;
}

struct Summary {
    int satellites = 0;
    int transponders = 0;
};

// Adds every default satellite with its transponders, named "Trans%d" from 0 per satellite, in
// list order.
Summary BuildFromDefaults(CReceiverAttr& receiver) {
    Summary summary;
    for (const DSMSatellite& def : satlist::FetchDefaultSatellites()) {
        std::vector<DSMTransponder> transponders =
            satlist::FetchTransponders(def.number).value_or(std::vector<DSMTransponder>{});
        int32_t sat_id = receiver.AddSatellite(SatelliteFor(def, transponders));
        ++summary.satellites;
        int running = 0;
        for (const DSMTransponder& t : transponders) {
            CTransponderAttr tp;
            tp.m_dwFrequency = t.frequency;
            tp.m_dwSymbolRate = t.symbol_rate;
            tp.m_byPolarization = static_cast<uint8_t>(t.polarisation);
            tp.m_strName = "Trans" + std::to_string(running++);
            if (receiver.AddTransponder(sat_id, tp) >= 0) ++summary.transponders;
        }
    }
    return summary;
}

void RunDefaults(Context& ctx) {
    const std::filesystem::path dir = platform::ProgramDirectory();
    const bool complete = InitDSM();
    CReceiverAttr receiver;
    Summary summary = BuildFromDefaults(receiver);
    ExitDSM();
    if (!complete) {
        throw CliError((dir / "Transponders").string() +
                       ": default satellite list could not be read completely "
                       "(missing folder, or a file that names no satellite)");
    }

    player::LanguageTable texts;
    texts.Load(dir, player::ChooseLanguage(player::CursetFile(dir).Get(player::curset::kLang)));
    database::ProgramListFile file(
        dir, database::ProgramListHooks{
                 ctx.ui, [&texts] { return texts.TextUtf8(player::text::kDatabaseDamaged); },
                 [](int code) { std::exit(code); }});
    if (file.Save(receiver) != 1) {
        throw CliError(file.Path().string() + ": channel database not saved");
    }

    nlohmann::json out = DatabaseToJson(receiver);
    out["program_list"] = file.Path().string();
    PrintJson(ctx, out);
    std::fprintf(stderr, "zentavo-cli: %d satellites, %d transponders saved to %s\n",
                 summary.satellites, summary.transponders, file.Path().c_str());
}

}  // namespace

void AddDefaultsCommand(CLI::App& app, Context& ctx) {
    CLI::App* cmd = app.add_subcommand(
        "defaults",
        "Build a channel database from the default satellite list, save it and print it");
    cmd->callback([&ctx] { RunDefaults(ctx); });
}

}  // namespace zcli
