#pragma once
// Writer of the object-archive encoding into a byte string. It keeps the known-item numbering so
// that class declarations and references come out as a reader of the same table expects.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/encoding.h"

namespace archive {

class Writer {
public:
    // `classes` must outlive the writer; class indices refer to it.
    explicit Writer(std::span<const ClassInfo> classes = {});

    void U8(uint8_t v);
    void U16(uint16_t v);
    void U32(uint32_t v);
    void I32(int32_t v);
    void Bytes(std::string_view bytes);
    void Bytes(std::span<const uint8_t> bytes);

    // A count; `wide` forces the 0xFFFF escape for a value that would fit a u16.
    void Count(uint32_t n, bool wide = false);
    // A text in the canonical form (UTF-8 in, UTF-16 with the mark out).
    void Text(std::string_view utf8);

    // Starts a new record of class `class_index`: writes the reference in `form` where that form
    // is valid (a class not yet written is always declared; a number that needs it always takes
    // the big form) and gives the record its number, which is returned. The caller then writes
    // the record's fields.
    uint32_t NewObject(size_t class_index, RefForm form = RefForm::Auto);
    // A reference to a record written before, by its number; `form` Long forces the big form.
    void ExistingObject(uint32_t number, RefForm form = RefForm::Auto);
    void NullObject();

    const std::string& bytes() const { return out_; }
    std::string Take() { return std::move(out_); }

private:
    std::span<const ClassInfo> classes_;
    std::vector<uint32_t> class_numbers_;  // 0 while a class has not been written
    uint32_t next_number_ = 1;
    std::string out_;
};

}  // namespace archive
