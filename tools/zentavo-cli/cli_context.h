#pragma once
// What every zentavo-cli subcommand shares: output style, the UI port, and the error type that
// ends the program with a one-line message.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/ui_port.h"

namespace CLI {
class App;
}

namespace zcli {

struct Context {
    bool json = false;                   // one JSON object per line instead of text
    std::filesystem::path program_dir;   // empty: the platform's rule
    platform::TerminalUi ui;
    int exit_code = 0;
};

// Thrown by a subcommand to end with `message` on stderr and a non-zero exit code.
class CliError : public std::runtime_error {
public:
    explicit CliError(const std::string& message, int exit_code = 1)
        : std::runtime_error(message), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};

// Prints a JSON value: compact with --json (one object per line), indented otherwise.
void PrintJson(const Context& ctx, const nlohmann::json& value);

// Writes `bytes` to `path` through a temporary file in the same folder and a rename, so a failed
// command never leaves a partial output file. Throws CliError naming the file on failure.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes);

// Each subcommand group adds itself to the application.
using CommandGroup = void (*)(CLI::App& app, Context& ctx);

}  // namespace zcli
