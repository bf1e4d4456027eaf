#pragma once
// The file the source reads, behind a small interface so tests can make reads fail.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace bexilo {

class ByteFile {
public:
    virtual ~ByteFile() = default;
    // Reads up to out.size() bytes from the current offset, fewer only at the end of the file;
    // -1 on a read error (the offset is then unknown).
    virtual std::int64_t Read(std::span<std::uint8_t> out) = 0;
    // Moves the offset; false when the move fails.
    virtual bool SeekTo(std::int64_t offset) = 0;
};

struct OpenedFile {
    std::unique_ptr<ByteFile> file;
    std::int64_t size = 0;  // bytes when opened
};

// Opens a file for reading by its path in the system's 8-bit code page; nothing when it is
// missing, not a regular file, or its size cannot be read.
using FileOpener = std::function<std::optional<OpenedFile>(const std::string& path)>;

std::optional<OpenedFile> OpenForReading(const std::string& path);

}  // namespace bexilo
