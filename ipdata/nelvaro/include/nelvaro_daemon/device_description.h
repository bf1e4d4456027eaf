#pragma once
// The adapter's description file, "Nelvaro.inf", and the installed configuration that setup
// writes from it: an ini file.
//
//   [Version]
//   Signature=$Nelvaro$
//   Class=Net
//   [Device]
//   HardwareId=*DV_DVBNET
//   Interface=dvb0
//   Group=nelvaro
//   User=nelvaro
//   MacFile=/etc/nelvaro/halMac.ini
//   Socket=/run/nelvaro/7461Q
//
// Class must be Net (a network adapter). HardwareId lists the identifiers the description binds,
// comma separated. Interface names the TAP interface; Group may use the control socket and
// attach the TAP interface; User is whom the daemon drops to when started as root (empty: it
// stays); MacFile holds the adapter's address; Socket is the control socket. Comments are lines
// starting with ';'.
// The installed configuration has the same [Device] section plus InstanceId.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelvaro::daemon {

inline constexpr const char* kHardwareId = "*DV_DVBNET";
inline constexpr const char* kDescriptionFileName = "Nelvaro.inf";
inline constexpr const char* kNetClass = "Net";
inline constexpr const char* kDefaultInterface = "dvb0";
inline constexpr const char* kDefaultMacFile = "/etc/nelvaro/halMac.ini";
inline constexpr const char* kDefaultGroup = "nelvaro";
// Where setup puts the installed configuration, below the install root.
inline constexpr const char* kInstalledConfigPath = "etc/nelvaro/nelvaro.conf";

struct DeviceDescription {
    std::string deviceClass;               // [Version] Class
    std::vector<std::string> hardwareIds;  // [Device] HardwareId
    std::string instanceId;                // installed configuration only
    std::string interfaceName = kDefaultInterface;
    std::string group;                     // empty: the daemon's own group
    std::string user;                      // empty: never drop privileges
    std::filesystem::path macFile = kDefaultMacFile;
    std::filesystem::path socketPath;      // empty: the default socket path

    // Compares without regard to ASCII case.
    bool BindsHardwareId(std::string_view id) const;
};

// nullopt when the file cannot be read. Missing keys keep their defaults.
std::optional<DeviceDescription> LoadDeviceDescription(const std::filesystem::path& file);
// The text of an installed configuration for `description`.
std::string InstalledConfigText(const DeviceDescription& description);

}  // namespace nelvaro::daemon
