// setup: messages through the UI port in-process, and whole runs of the program into a
// temporary install root inside a private network namespace (root only).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/ui_port.h"
#include "setup/installer.h"

namespace {

namespace fs = std::filesystem;
using nelvaro_setup::InstallOutcome;
using platform::MessageIcon;

class Folder {
public:
    Folder() {
        static std::atomic<int> n{0};
        path_ = fs::temp_directory_path() /
                ("setup_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Sets LC_ALL for the lifetime of the guard.
class Locale {
public:
    explicit Locale(const char* value) {
        if (const char* old = std::getenv("LC_ALL")) old_ = old;
        ::setenv("LC_ALL", value, 1);
    }
    ~Locale() {
        if (old_.empty()) {
            ::unsetenv("LC_ALL");
        } else {
            ::setenv("LC_ALL", old_.c_str(), 1);
        }
    }

private:
    std::string old_;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr const char* kConfig = "etc/nelvaro/nelvaro.conf";
constexpr const char* kUnit = "etc/systemd/system/nelvaro.service";
constexpr const char* kWants = "etc/systemd/system/multi-user.target.wants/nelvaro.service";

std::string Description(const std::string& deviceClass, const std::string& ids,
                        const std::string& interfaceName, const std::string& group) {
    return "[Version]\nSignature=$Nelvaro$\nClass=" + deviceClass + "\n[Device]\nHardwareId=" + ids +
           "\nInterface=" + interfaceName + "\nGroup=" + group + "\nUser=\n";
}

class SetupInProcess : public ::testing::Test {
protected:
    nelvaro_setup::InstallerOptions Options() {
        nelvaro_setup::InstallerOptions o;
        o.installRoot = root_.Path();
        o.workingDirectory = work_.Path();
        o.daemonProgram = "/opt/zentavo/nelvaro";
        o.unitTemplate = fs::path(ZT_BIN_DIR) / "nelvaro.service";
        return o;
    }
    Folder root_;
    Folder work_;
    platform::ScriptedUi ui_;
};

TEST_F(SetupInProcess, MissingDescriptionNamesTheFullPathInTheLocalesLanguage) {
    struct Case {
        const char* locale;
        const char* caption;
        const char* prefix;
    };
    const Case kCases[] = {
        {"C", "Install driver", "Error: Not found \""},
        {"en_US.UTF-8", "Install driver", "Error: Not found \""},
        {"zh_CN.UTF-8", "安装驱动程序", "错误: 没有找到\""},
        {"zh_TW.UTF-8", "Install driver", "Error: Not found \""},
    };
    for (const Case& c : kCases) {
        Locale locale(c.locale);
        ui_.ClearHistory();
        EXPECT_EQ(nelvaro_setup::Install(Options(), ui_), InstallOutcome::kMissingDescription);
        const auto shown = ui_.History();
        ASSERT_EQ(shown.size(), 1u) << c.locale;
        EXPECT_EQ(shown[0].text, c.prefix + (work_.Path() / "Nelvaro.inf").string() + "\"") << c.locale;
        EXPECT_EQ(shown[0].title, c.caption) << c.locale;
        EXPECT_EQ(shown[0].icon, MessageIcon::Error) << c.locale;
        EXPECT_FALSE(fs::exists(root_.Path() / kConfig)) << c.locale;
    }
}

TEST_F(SetupInProcess, DescriptionsThatInstallNothingEndSilently) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case kCases[] = {
        {"not a network class", Description("Media", "*DV_DVBNET", "dvbt0", "root")},
        {"unknown group", Description("Net", "*DV_DVBNET", "dvbt0", "no-such-group-nelvaro")},
        {"does not bind the hardware identifier", Description("Net", "PCI\\VEN_14F1", "dvbt0", "root")},
    };
    for (const Case& c : kCases) {
        std::ofstream(work_.Path() / "Nelvaro.inf") << c.text;
        ui_.ClearHistory();
        EXPECT_EQ(nelvaro_setup::Install(Options(), ui_), InstallOutcome::kFailed) << c.name;
        EXPECT_TRUE(ui_.History().empty()) << c.name;
        EXPECT_FALSE(fs::exists(root_.Path() / kConfig)) << c.name;
        EXPECT_FALSE(fs::exists(root_.Path() / kUnit)) << c.name;
    }
}

TEST_F(SetupInProcess, AnInstalledDeviceIsLeftAloneWhateverTheFolderHolds) {
    fs::create_directories((root_.Path() / kConfig).parent_path());
    // Recorded in another case; the comparison ignores case.
    std::ofstream(root_.Path() / kConfig) << "[Device]\nHardwareId=*dv_DvbNet\nInterface=dvb0\n";
    const std::string before = Slurp(root_.Path() / kConfig);
    for (const char* locale : {"C", "zh_CN.UTF-8"}) {
        Locale l(locale);
        EXPECT_EQ(nelvaro_setup::Install(Options(), ui_), InstallOutcome::kAlreadyInstalled);
    }
    EXPECT_TRUE(ui_.History().empty());
    EXPECT_EQ(Slurp(root_.Path() / kConfig), before);
}

// ---- the program, into a temporary root inside a private network namespace ----

class SetupProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "creating a TAP interface needs root";
        ns_ = "setup-test-" + std::to_string(::getpid());
        if (Shell("ip netns add " + ns_ + " 2>/dev/null") != 0) {
            ns_.clear();
            GTEST_SKIP() << "ip netns not permitted";
        }
    }
    void TearDown() override {
        if (!ns_.empty()) Shell("ip netns del " + ns_);
    }

    static int Shell(const std::string& cmd) {
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    struct Run {
        int exitCode;
        std::string err;
    };
    Run RunSetup(const std::string& env = "") {
        const fs::path err = root_.Path() / "err.txt";
        const int code = Shell("cd " + work_.Path().string() + " && " + env + " ip netns exec " + ns_ +
                               " " + ZT_BIN_DIR + "/setup --root " + root_.Path().string() + " 2>" +
                               err.string());
        const std::string text = Slurp(err);
        fs::remove(err);
        return {code, text};
    }
    std::string InNamespace(const std::string& cmd) {
        const fs::path out = work_.Path() / "out.txt";
        Shell("ip netns exec " + ns_ + " " + cmd + " >" + out.string() + " 2>/dev/null");
        return Slurp(out);
    }

    std::string ns_;
    Folder root_;
    Folder work_;
};

TEST_F(SetupProgram, FirstRunInstallsSecondRunIsSilent) {
    std::ofstream(work_.Path() / "Nelvaro.inf") << Description("Net", "*DV_DVBNET", "dvbt0", "nogroup");

    const Run first = RunSetup("LC_ALL=C");
    EXPECT_EQ(first.exitCode, 0) << first.err;
    // Only the restart notice: the unit was enabled for the next start of that system.
    EXPECT_EQ(first.err, "information: Install driver: Warn: Reset computer for device work normally\n");

    const std::string config = Slurp(root_.Path() / kConfig);
    EXPECT_NE(config.find("HardwareId=*DV_DVBNET"), std::string::npos) << config;
    EXPECT_NE(config.find("Interface=dvbt0"), std::string::npos) << config;
    const std::string unit = Slurp(root_.Path() / kUnit);
    EXPECT_NE(unit.find(std::string("ExecStart=") + ZT_BIN_DIR + "/nelvaro --config /etc/nelvaro/nelvaro.conf"),
              std::string::npos)
        << unit;
    EXPECT_EQ(fs::read_symlink(root_.Path() / kWants), "/etc/systemd/system/nelvaro.service");

    // The persistent TAP interface, owned by the group (nogroup is 65534 on Debian).
    EXPECT_NE(InNamespace("ip -d link show dvbt0").find("tun type tap pi off"), std::string::npos);
    EXPECT_NE(InNamespace("ip -d link show dvbt0").find("persist on"), std::string::npos);
    EXPECT_EQ(InNamespace("cat /sys/class/net/dvbt0/group"), "65534\n");

    const Run second = RunSetup("LC_ALL=zh_CN.UTF-8");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(Slurp(root_.Path() / kConfig), config);
    EXPECT_EQ(InNamespace("ls /sys/class/net"), "dvbt0\nlo\n");
}

TEST_F(SetupProgram, RestartNoticeInChinese) {
    std::ofstream(work_.Path() / "Nelvaro.inf") << Description("Net", "*DV_DVBNET", "dvbt1", "nogroup");
    const Run run = RunSetup("LC_ALL=zh_CN.UTF-8");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "information: 安装驱动程序: 注意：需要重新启动计算机，设备才能正常工作\n");
}

TEST_F(SetupProgram, MissingDescriptionFromTheCommandLine) {
    const Run run = RunSetup("LC_ALL=zh_CN.UTF-8");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.err, "error: 安装驱动程序: 错误: 没有找到\"" + (work_.Path() / "Nelvaro.inf").string() + "\"\n");
    EXPECT_FALSE(fs::exists(root_.Path() / kConfig));
}

}  // namespace
