#pragma once
// The subcommand groups of zentavo-cli, one source file each.

#include "cli_context.h"

namespace zcli {

void AddDefaultsCommand(CLI::App& app, Context& ctx);  // cmd_defaults.cpp: the main job
void AddDbCommands(CLI::App& app, Context& ctx);       // cmd_db.cpp
void AddSatlistCommand(CLI::App& app, Context& ctx);   // cmd_satlist.cpp

// The table main() walks; a new group adds one line here and its source file.
inline constexpr CommandGroup kCommandGroups[] = {
    AddDefaultsCommand,
    AddDbCommands,
    AddSatlistCommand,
};

}  // namespace zcli
