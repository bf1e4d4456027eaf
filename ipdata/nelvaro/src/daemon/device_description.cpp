#include "nelvaro_daemon/device_description.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/profile.h"

namespace nelvaro::daemon {
namespace {

constexpr const char* kVersionSection = "Version";
constexpr const char* kDeviceSection = "Device";

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        std::string item = Trim(text.substr(start, end - start));
        if (!item.empty()) items.push_back(std::move(item));
        start = end + 1;
    }
    return items;
}

}  // namespace

bool DeviceDescription::BindsHardwareId(std::string_view id) const {
    return std::any_of(hardwareIds.begin(), hardwareIds.end(),
                       [&](const std::string& h) { return SameIgnoringCase(h, id); });
}

std::optional<DeviceDescription> LoadDeviceDescription(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const platform::ProfileDocument doc = platform::ProfileDocument::Parse(text.str());

    DeviceDescription d;
    auto get = [&](const char* section, const char* key) {
        return doc.Get(section, key).value_or(std::string());
    };
    d.deviceClass = get(kVersionSection, "Class");
    d.hardwareIds = SplitList(get(kDeviceSection, "HardwareId"));
    d.instanceId = get(kDeviceSection, "InstanceId");
    if (auto v = get(kDeviceSection, "Interface"); !v.empty()) d.interfaceName = v;
    d.group = get(kDeviceSection, "Group");
    d.user = get(kDeviceSection, "User");
    if (auto v = get(kDeviceSection, "MacFile"); !v.empty()) d.macFile = v;
    d.socketPath = get(kDeviceSection, "Socket");
    return d;
}

std::string InstalledConfigText(const DeviceDescription& d) {
    platform::ProfileDocument doc;
    doc.Set(kVersionSection, "Class", d.deviceClass);
    std::string ids;
    for (const std::string& id : d.hardwareIds) ids += (ids.empty() ? "" : ",") + id;
    doc.Set(kDeviceSection, "HardwareId", ids);
    doc.Set(kDeviceSection, "InstanceId", d.instanceId);
    doc.Set(kDeviceSection, "Interface", d.interfaceName);
    doc.Set(kDeviceSection, "Group", d.group);
    doc.Set(kDeviceSection, "User", d.user);
    doc.Set(kDeviceSection, "MacFile", d.macFile.string());
    doc.Set(kDeviceSection, "Socket", d.socketPath.string());
    return doc.Serialize();
}

}  // namespace nelvaro::daemon
