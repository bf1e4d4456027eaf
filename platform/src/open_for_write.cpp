#include "platform/open_for_write.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Windows' read-only attribute stops every writer, the administrator too; a file without its
// owner's write bit plays that part here, whoever runs the program.
bool IsReadOnly(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

bool ClearReadOnly(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

int OpenExisting(const std::filesystem::path& path) {
    if (IsReadOnly(path)) {
        errno = EACCES;
        return -1;
    }
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

OpenForWriteStatus Fail(OpenForWriteStatus status, const std::filesystem::path& path,
                        const WriterSource& writer, int error_number, UiPort& ui) {
    std::string reason = ReasonText(error_number);
    std::string text = status == OpenForWriteStatus::OtherFailure
                           ? WriterFailedMessage(writer, path.string(), reason)
                           : OpenFailedMessage(path.string(), reason);
    ui.MessageBox(text, "Error", MessageIcon::Error, MessageButtons::Ok);
    return status;
}

}  // namespace

std::string ReasonText(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return text;
}

std::string OpenFailedMessage(const std::string& path, const std::string& reason) {
    return "Open file " + path + " failed!\nReason:" + reason + ".";
}

std::string WriterFailedMessage(const WriterSource& writer, const std::string& path,
                                const std::string& reason) {
    if (writer.short_form) return "Open file " + path + " Failed!\nReason:" + reason;
    return "file:" + std::string(writer.source_name) + "(line:" + std::to_string(writer.line) +
           "):Open file " + path + " Failed!\nReason:" + reason;
}

OpenForWriteStatus PrepareFileForWrite(const std::filesystem::path& path,
                                       const WriterSource& writer, UiPort& ui) {
    int fd = OpenExisting(path);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return Fail(OpenForWriteStatus::CreateFailed, path, writer, errno, ui);
        } else if (err == EACCES || err == EPERM) {
            if (IsReadOnly(path)) ClearReadOnly(path);
            fd = OpenExisting(path);
            if (fd < 0) return Fail(OpenForWriteStatus::RetryFailed, path, writer, errno, ui);
        } else {
            return Fail(OpenForWriteStatus::OtherFailure, path, writer, err, ui);
        }
    }
    ::close(fd);
    return OpenForWriteStatus::Ready;
}

}  // namespace platform
