#pragma once
// The subcommand groups of zentavo-cli, one source file each (cmd_<group>.cpp). A new group
// declares its Add function here and adds one line to kCommandGroups.

#include "cli_context.h"

namespace zcli {

inline constexpr CommandGroup kCommandGroups[] = {
    nullptr,  // keeps the table valid while it has no entries
};

}  // namespace zcli
