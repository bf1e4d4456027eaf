#pragma once
// setup: puts the virtual network adapter into the system from the description file
// "Nelvaro.inf" in the working folder. It records the device (hardware identifier *DV_DVBNET) in
// the installed configuration, creates the persistent TAP interface owned by the adapter's group,
// and installs and enables the daemon's systemd unit. A second run on a system that has the
// device does nothing and says nothing. Messages go through the UI port.

#include <filesystem>

#include "platform/ui_port.h"

namespace nelvaro_setup {

struct InstallerOptions {
    // Everything is written below this root; "/" is the running system. Under any other root
    // nothing outside it is touched except the TAP interface of the current network namespace.
    std::filesystem::path installRoot = "/";
    // Where "Nelvaro.inf" is looked for.
    std::filesystem::path workingDirectory;
    // The daemon the unit starts, and the unit file shipped beside the programs.
    std::filesystem::path daemonProgram;
    std::filesystem::path unitTemplate;
};

enum class InstallOutcome {
    kAlreadyInstalled,  // silent
    kMissingDescription,
    kFailed,            // silent; nothing left installed
    kInstalled,
    kInstalledRestartNeeded,
};

InstallOutcome Install(const InstallerOptions& options, platform::UiPort& ui);

}  // namespace nelvaro_setup
