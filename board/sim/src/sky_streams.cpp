/*
 * Turns a sky signal id into a looping transport stream. A description is first looked up as a
 * file under the sky directory. A missing .json name is an error, while any other id gets a
 * generated single-service multiplex. The description is rendered through tsgen's cache into the
 * cache directory, and the rendered file is read whole and wrapped by LoopedStream at the
 * description's effective mux rate.
 */
#include "sky_streams.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "board_sim/sky.h"
#include "tsgen/description.h"
#include "tsgen/renderer.h"

namespace board_sim {

namespace {

// A multiplex for a signal that names no description.
tsgen::Result<tsgen::Description> GeneratedDescription(const std::string& id) {
    // An empty id names the service "Sim". The service uses the fixed PMT PID 0x100, with two
    // elementary streams on 0x101 and 0x102.
    nlohmann::json service = {
        {"service_id", 1},
        {"pmt_pid", 0x100},
        {"name", id.empty() ? std::string("Sim") : id},
        {"streams", {{{"type", 2}, {"pid", 0x101}}, {{"type", 3}, {"pid", 0x102}}}},
    };
    const nlohmann::json description = {{"transport_stream_id", 1}, {"services", {service}}};
    return tsgen::ParseDescription(description.dump());
}

tsgen::Result<tsgen::Description> DescriptionFor(const SkyStreamsConfig& config,
                                                 const std::string& id) {
    // With no sky directory, the id is resolved relative to the working directory.
    const std::filesystem::path file = config.sky_dir.empty() ? std::filesystem::path(id)
                                                              : config.sky_dir / id;
    std::error_code ec;
    if (!id.empty() && std::filesystem::is_regular_file(file, ec)) {
        return tsgen::LoadDescription(file);
    }
    // An id naming a .json file that does not exist fails instead of falling back to a generated
    // signal.
    if (std::filesystem::path(id).extension() == ".json") {
        return tsgen::Result<tsgen::Description>::Failure("no description " + file.string());
    }
    return GeneratedDescription(id);
}

}  // namespace

std::unique_ptr<LoopedStream> LoadSkyStream(const SkyStreamsConfig& config, const std::string& id,
                                            std::string* error) {
    auto fail = [&](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return std::unique_ptr<LoopedStream>();
    };
    auto description = DescriptionFor(config, id);
    if (!description) return fail(description.error());
    std::error_code ec;
    // A failure to create the directory is not checked here; only the render result decides
    // success.
    std::filesystem::create_directories(config.cache_dir, ec);
    auto file = tsgen::RenderCached(*description, config.stretch_seconds, config.cache_dir);
    if (!file) return fail(file.error());
    std::ifstream in(*file, std::ios::binary);
    if (!in) return fail("cannot read " + file->string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // The mux rate comes from the description, not from the rendered file's size.
    return LoopedStream::Create(std::move(bytes), tsgen::EffectiveMuxRate(*description), error);
}

std::filesystem::path DefaultSkyDirectory() {
    // A non-empty variable names a sky file, so its parent directory is returned.
    if (const char* env = std::getenv("ZENTAVO_SIM_SKY"); env != nullptr && *env != '\0') {
        return std::filesystem::path(env).parent_path();
    }
    const std::filesystem::path file = DefaultSkyFile();
    // Returns an empty path when no default sky file exists.
    return file.empty() ? std::filesystem::path() : file.parent_path();
}

}  // namespace board_sim
