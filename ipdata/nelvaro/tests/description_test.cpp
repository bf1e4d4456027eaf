// The adapter's description file and installed configuration.

#include <gtest/gtest.h>

#include <fstream>

#include "nelvaro_daemon/device_description.h"
#include "nelvaro_daemon/identity.h"
#include "server_fixture.h"

namespace {

using namespace nelvaro::daemon;
using nelvaro_test::TempFolder;

std::optional<DeviceDescription> LoadText(const TempFolder& folder, const std::string& text) {
    const auto path = folder.Path() / "Nelvaro.inf";
    std::ofstream(path) << text;
    return LoadDeviceDescription(path);
}

TEST(DeviceDescription, ReadsKeysAndKeepsDefaults) {
    TempFolder folder;
    const auto d = LoadText(folder,
                            "; comment\n[Version]\nClass=Net\n[Device]\n"
                            "HardwareId = *dv_dvbnet , PCI\\VEN_1\n"
                            "Interface=dvb7\nGroup=video\nSocket=/tmp/x/7461Q\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->deviceClass, "Net");
    EXPECT_EQ(d->hardwareIds, (std::vector<std::string>{"*dv_dvbnet", "PCI\\VEN_1"}));
    EXPECT_TRUE(d->BindsHardwareId("*DV_DVBNET"));
    EXPECT_FALSE(d->BindsHardwareId("*DV_DVBNE"));
    EXPECT_EQ(d->interfaceName, "dvb7");
    EXPECT_EQ(d->group, "video");
    EXPECT_EQ(d->user, "");
    EXPECT_EQ(d->macFile, kDefaultMacFile);
    EXPECT_EQ(d->socketPath, "/tmp/x/7461Q");

    const auto empty = LoadText(folder, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->interfaceName, kDefaultInterface);
    EXPECT_TRUE(empty->hardwareIds.empty());
    EXPECT_FALSE(LoadDeviceDescription(folder.Path() / "missing.inf"));
}

TEST(DeviceDescription, InstalledConfigurationRoundTrip) {
    TempFolder folder;
    DeviceDescription d;
    d.deviceClass = "Net";
    d.hardwareIds = {"*DV_DVBNET"};
    d.instanceId = "ROOT\\NET\\0000";
    d.interfaceName = "dvb3";
    d.group = "nelvaro";
    d.user = "nelvaro";
    d.macFile = "/etc/nelvaro/halMac.ini";
    d.socketPath = "/run/nelvaro/7461Q";
    const auto back = LoadText(folder, InstalledConfigText(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hardwareIds, d.hardwareIds);
    EXPECT_EQ(back->instanceId, d.instanceId);
    EXPECT_EQ(back->interfaceName, d.interfaceName);
    EXPECT_EQ(back->group, d.group);
    EXPECT_EQ(back->user, d.user);
    EXPECT_EQ(back->macFile, d.macFile);
    EXPECT_EQ(back->socketPath, d.socketPath);
}

TEST(Identity, NamesAndNumbers) {
    EXPECT_EQ(ResolveGroup("0"), 0u);
    EXPECT_EQ(ResolveGroup("root"), 0u);
    EXPECT_EQ(ResolveUser("root"), 0u);
    EXPECT_EQ(ResolveUser("4242"), 4242u);
    EXPECT_FALSE(ResolveGroup("no-such-group-nelvaro"));
    EXPECT_FALSE(ResolveUser("no-such-user-nelvaro"));
    EXPECT_FALSE(ResolveUser("12x"));
}

}  // namespace
