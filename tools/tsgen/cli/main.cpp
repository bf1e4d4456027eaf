// tsgen: renders a multiplex description into a transport stream file.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "tsgen/description.h"
#include "tsgen/renderer.h"

int main(int argc, char** argv) {
    CLI::App app{"tsgen: renders a multiplex description (JSON) into an MPEG-2 transport stream"};
    std::string description_file;
    std::string output;
    double seconds = 10.0;
    app.add_option("description", description_file, "Description of the multiplex (JSON)")->required();
    app.add_option("-o,--output", output, "Transport stream file to write")->required();
    app.add_option("-s,--seconds", seconds, "Length of the stream in seconds")
        ->check(CLI::Range(0.001, 86400.0));
    CLI11_PARSE(app, argc, argv);

    auto description = tsgen::LoadDescription(description_file);
    if (!description) {
        std::fprintf(stderr, "tsgen: %s\n", description.error().c_str());
        return 2;
    }
    const bool tty = ::isatty(STDERR_FILENO) != 0;
    int last_percent = -1;
    auto progress = [&](double done, double total) {
        int percent = static_cast<int>(100.0 * done / total);
        if (percent == last_percent) return;
        last_percent = percent;
        std::fprintf(stderr, "\rtsgen: %5.1f of %.1f s (%3d%%)", done, total, percent);
        std::fflush(stderr);
    };
    auto written = tsgen::RenderToFile(*description, seconds, output,
                                       tty ? tsgen::ProgressFn(progress) : tsgen::ProgressFn());
    if (tty) std::fprintf(stderr, "\n");
    if (!written) {
        std::fprintf(stderr, "tsgen: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
