#include "archive/writer.h"

#include "archive/reader.h"

namespace archive {

Writer::Writer(std::span<const ClassInfo> classes)
    : classes_(classes), class_numbers_(classes.size(), 0) {}

void Writer::U8(uint8_t v) { out_ += static_cast<char>(v); }

void Writer::U16(uint16_t v) {
    out_ += static_cast<char>(v & 0xFF);
    out_ += static_cast<char>(v >> 8);
}

void Writer::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Writer::I32(int32_t v) { U32(static_cast<uint32_t>(v)); }

void Writer::Bytes(std::string_view bytes) { out_ += bytes; }

void Writer::Bytes(std::span<const uint8_t> bytes) {
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void Writer::Count(uint32_t n, bool wide) {
    if (n < kWideCount && !wide) {
        U16(static_cast<uint16_t>(n));
    } else {
        U16(kWideCount);
        U32(n);
    }
}

void Writer::Text(std::string_view utf8) { out_ += EncodeText(utf8); }

uint32_t Writer::NewObject(size_t class_index, RefForm form) {
    const uint32_t class_number = class_numbers_[class_index];
    if (class_number == 0 || form == RefForm::Declared) {
        const ClassInfo& info = classes_[class_index];
        U16(kNewClassTag);
        U16(info.schema);
        U16(static_cast<uint16_t>(info.name.size()));
        Bytes(info.name);
        class_numbers_[class_index] = next_number_++;
    } else if (form == RefForm::Long || class_number >= kFirstBigNumber) {
        U16(kBigTag);
        U32(kBigClassTagBit | class_number);
    } else {
        U16(static_cast<uint16_t>(kClassTagBit | class_number));
    }
    return next_number_++;
}

void Writer::ExistingObject(uint32_t number, RefForm form) {
    if (number >= kFirstBigNumber || form == RefForm::Long) {
        U16(kBigTag);
        U32(number);
    } else {
        U16(static_cast<uint16_t>(number));
    }
}

void Writer::NullObject() { U16(kNullTag); }

}  // namespace archive
