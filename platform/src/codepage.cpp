#include "platform/codepage.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <memory>

namespace platform {
namespace {

std::atomic<int> g_code_page_override{0};

std::string IconvName(int code_page) {
    if (code_page == kCodePageUtf8) return "UTF-8";
    return "CP" + std::to_string(code_page);
}

const char* LocaleName() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') return v;
    }
    return "";
}

bool ChineseLocale() {
    std::string_view name = LocaleName();
    return name.substr(0, 5) == "zh_CN";
}

struct IconvCloser {
    void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const std::string& to, const std::string& from) {
    iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return IconvHandle(cd);
}

// Length of the well-formed UTF-8 sequence at `p`, or 1 for a stray or broken byte.
size_t Utf8SequenceLength(const char* p, size_t left) {
    unsigned char lead = static_cast<unsigned char>(p[0]);
    size_t len = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
               : lead >= 0xF0 && lead < 0xF5 ? 4 : 1;
    if (len > left) return 1;
    for (size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(p[k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

// Runs iconv over `in`; at a byte it cannot convert it appends `replacement` and skips
// `skip(byte)` input bytes, so a conversion never fails as a whole.
template <typename Skip>
std::string Convert(iconv_t cd, std::string_view in, std::string_view replacement, Skip skip) {
    std::string out;
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    size_t used = 0;
    while (src_left > 0) {
        char* dst = out.data() + used;
        size_t dst_left = out.size() - used;
        size_t r = ::iconv(cd, &src, &src_left, &dst, &dst_left);
        used = out.size() - dst_left;
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (incomplete sequence at the end): replace and go on.
        size_t n = std::min(src_left, skip(src, src_left));
        src += n;
        src_left -= n;
        if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
        out.replace(used, replacement.size(), replacement);
        used += replacement.size();
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

bool IsAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

int SystemCodePage() {
    int cp = g_code_page_override.load();
    if (cp != 0) return cp;
    return ChineseLocale() ? kCodePageChinese : kCodePageWestern;
}

void SetSystemCodePage(int code_page) { g_code_page_override.store(code_page); }

int SystemDefaultLocaleId() { return ChineseLocale() ? 2052 : 1033; }

std::string CodePageToUtf8(std::string_view bytes, int code_page) {
    if (IsAscii(bytes)) return std::string(bytes);
    IconvHandle cd = OpenIconv("UTF-8", IconvName(code_page));
    if (!cd) return std::string(bytes);
    return Convert(static_cast<iconv_t>(cd.get()), bytes, "\xEF\xBF\xBD",
                   [](const char*, size_t) { return size_t{1}; });
}

std::string Utf8ToCodePage(std::string_view utf8, int code_page) {
    if (IsAscii(utf8)) return std::string(utf8);
    IconvHandle cd = OpenIconv(IconvName(code_page), "UTF-8");
    if (!cd) return std::string(utf8);
    return Convert(static_cast<iconv_t>(cd.get()), utf8, "?", Utf8SequenceLength);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        uint32_t c = 0xFFFD;
        if (len == 0 || i + len > text.size()) {
            len = 1;
        } else {
            c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
            for (size_t k = 1; k < len; ++k) {
                unsigned char cont = static_cast<unsigned char>(text[i + k]);
                if ((cont & 0xC0) != 0x80) {
                    c = 0xFFFD;
                    len = k;
                    break;
                }
                c = (c << 6) | (cont & 0x3F);
            }
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        }
        i += len;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace platform
