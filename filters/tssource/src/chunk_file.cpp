// Files on the local file system, named in the system's 8-bit code page.

#include "chunk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/codepage.h"

namespace bexilo {
namespace {

class PosixFile final : public ByteFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // Loops until `out` is full or read() returns 0 at the end of the file, retrying on EINTR, so
    // a short count always means end of file, which is how ChunkSource::Fill detects it. Any other
    // error returns -1, and bytes already read in this call are not reported.
    std::int64_t Read(std::span<std::uint8_t> out) override {
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            got += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(got);
    }

    bool SeekTo(std::int64_t offset) override {
        // Negative offsets are refused before lseek; lseek returns the resulting offset, so
        // success means it landed exactly on `offset`.
        return offset >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == offset;
    }

private:
    int fd_;
};

}  // namespace

std::optional<OpenedFile> OpenForReading(const std::string& path) {
    // The kept path is in the system code page and is converted to UTF-8 for open().
    const std::string local = platform::CodePageToUtf8(path, platform::SystemCodePage());
    const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // If fstat fails or the path is not a regular file, the nullopt return destroys `file`, which
    // closes fd; the size is fixed at the moment of opening.
    auto file = std::make_unique<PosixFile>(fd);  // owns fd from here on
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return OpenedFile{std::move(file), static_cast<std::int64_t>(st.st_size)};
}

}  // namespace bexilo
