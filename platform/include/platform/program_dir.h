#pragma once
// The program directory: where "curset.ini", "Program.lst", the language files, the
// "Transponders" folder and the modules loaded by name live.

#include <filesystem>

namespace platform {

// The directory of the running executable when it is writable (portable use, the build tree);
// otherwise $XDG_DATA_HOME/zentavo (~/.local/share/zentavo), created on first use and seeded with
// the installed defaults found in <executable dir>/../share/zentavo. An explicit override set with
// SetProgramDirectory wins.
std::filesystem::path ProgramDirectory();

// The directory the running executable itself lies in (where modules are loaded from).
std::filesystem::path ExecutableDirectory();

// Process-wide override (command-line option, tests). An empty path restores the rule above.
void SetProgramDirectory(const std::filesystem::path& dir);

// The per-user runtime directory for named objects and local sockets: $XDG_RUNTIME_DIR/zentavo,
// else /tmp/zentavo-<uid>; created with mode 0700 on first use.
std::filesystem::path RuntimeDirectory();

}  // namespace platform
