#pragma once
// The transport stream bound to a locked signal: the signal's id names a tsgen description
// relative to the sky's directory; a stretch of it is rendered once into a cache directory and
// then looped. An id that is not a description file (the built-in sky) gets a small multiplex
// of its own, one TV service named after the id.

#include <filesystem>
#include <memory>
#include <string>

#include "looped_stream.h"

namespace board_sim {

struct SkyStreamsConfig {
    std::filesystem::path sky_dir;    // where the ids are looked up
    std::filesystem::path cache_dir;  // rendered stretches
    double stretch_seconds = 12;      // whole GOPs and audio frames of the default settings
};

// Null (with `error`) when the description cannot be read or rendered.
std::unique_ptr<LoopedStream> LoadSkyStream(const SkyStreamsConfig& config, const std::string& id,
                                            std::string* error);

// The directory of the sky file the card loads: that of ZENTAVO_SIM_SKY, else of
// DefaultSkyFile(); empty when there is none.
std::filesystem::path DefaultSkyDirectory();

}  // namespace board_sim
