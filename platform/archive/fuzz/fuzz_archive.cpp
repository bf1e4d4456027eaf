// Drives the bounded reader with a sequence of item reads chosen by the input itself (each item
// is preceded by an opcode byte), then checks that the writer, told the forms the reader found,
// reproduces the input byte for byte.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/reader.h"
#include "archive/writer.h"

namespace {

constexpr std::array<archive::ClassInfo, 3> kClasses{
    {{"CSatelliteAttr", 0}, {"CTransponderAttr", 0}, {"CProgramAttr", 1}}};

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    archive::Reader r(input, kClasses);
    archive::Writer w(kClasses);
    bool reproducible = true;
    while (r.ok() && !r.AtEnd()) {
        const uint8_t op = r.U8("opcode");
        w.U8(op);
        switch (op % 8) {
            case 0: w.U8(r.U8()); break;
            case 1: w.U16(r.U16()); break;
            case 2: w.U32(r.U32()); break;
            case 3: w.I32(r.I32()); break;
            case 4: {
                archive::StoredCount c = r.Count(1);
                w.Count(c.value, c.wide);
                w.Bytes(r.Bytes(c.value));
                break;
            }
            case 5: {
                archive::StoredText t = r.Text();
                if (!r.ok()) break;
                Check(archive::DecodeText(t.encoded) == t.value);
                Check(archive::DecodeText(archive::EncodeText(t.value)) == t.value);
                Check(t.canonical == (t.encoded == archive::EncodeText(t.value)));
                if (t.canonical) {
                    w.Text(t.value);
                } else {
                    w.Bytes(t.encoded);
                }
                break;
            }
            case 6: {
                archive::ObjectRef ref = r.Object();
                if (!r.ok()) break;
                reproducible = reproducible && !ref.superseded;
                switch (ref.kind) {
                    case archive::ObjectRef::Kind::Null: w.NullObject(); break;
                    case archive::ObjectRef::Kind::Existing:
                        Check(ref.number >= 1);
                        w.ExistingObject(ref.number, ref.form);
                        break;
                    case archive::ObjectRef::Kind::New:
                        Check(ref.class_index < kClasses.size());
                        Check(w.NewObject(ref.class_index, ref.form) == ref.number ||
                              !reproducible);
                        break;
                }
                break;
            }
            case 7: w.Bytes(r.Bytes(op >> 3)); break;
        }
    }
    if (!r.ok()) {
        Check(r.error()->offset <= size);
        Check(!r.error()->reason.empty());
        return 0;
    }
    if (reproducible) Check(w.bytes() == input);
    return 0;
}
