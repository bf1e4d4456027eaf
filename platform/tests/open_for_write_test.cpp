#include "platform/open_for_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

#include "temp_dir.h"

namespace {

using platform::OpenForWriteStatus;
using platform::ScriptedUi;

constexpr platform::WriterSource kWriter{"DVBClasses", 533};

mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(OpenForWrite, CreatesAMissingFileSilently) {
    TempDir dir;
    ScriptedUi ui;
    auto file = dir / "Program.lst";
    EXPECT_EQ(platform::PrepareFileForWrite(file, kWriter, ui), OpenForWriteStatus::Ready);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(ui.History().empty());
}

TEST(OpenForWrite, MakesAReadOnlyFileWritableAndKeepsItsContent) {
    TempDir dir;
    ScriptedUi ui;
    auto file = dir / "curset.ini";
    std::ofstream(file) << "[face]\nlang=1\n";
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(platform::PrepareFileForWrite(file, kWriter, ui), OpenForWriteStatus::Ready);
    EXPECT_NE(ModeOf(file) & S_IWUSR, 0u);
    EXPECT_EQ(std::filesystem::file_size(file), 14u);
    EXPECT_TRUE(ui.History().empty());
}

TEST(OpenForWrite, CreationFailureShowsTheOpenFailedMessage) {
    TempDir dir;
    ScriptedUi ui;
    auto file = dir / "missing-folder" / "Program.lst";
    EXPECT_EQ(platform::PrepareFileForWrite(file, kWriter, ui), OpenForWriteStatus::CreateFailed);
    auto shown = ui.History();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Open file " + file.string() +
                                 " failed!\nReason:" + platform::ReasonText(ENOENT) + ".");
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
}

TEST(OpenForWrite, OtherFailuresNameTheWriter) {
    struct Case {
        platform::WriterSource writer;
        std::string prefix;
    } cases[] = {
        {{"ZentavoDlg", 7652}, "file:ZentavoDlg(line:7652):Open file "},
        {{"PageAdvanceSet", 466, true}, "Open file "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ScriptedUi ui;
        auto target = dir / "curset.ini";
        std::filesystem::create_directory(target);  // a folder cannot be opened for writing
        EXPECT_EQ(platform::PrepareFileForWrite(target, c.writer, ui),
                  OpenForWriteStatus::OtherFailure);
        auto shown = ui.History();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.prefix + target.string() + " Failed!\nReason:" +
                                     platform::ReasonText(EISDIR));
        EXPECT_EQ(shown[0].title, "Error");
    }
}

}  // namespace
