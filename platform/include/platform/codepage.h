#pragma once
// Code page conversion through iconv. The system's 8-bit code page follows the locale (936 for a
// Chinese locale, else 1252) unless set explicitly.

#include <string>
#include <string_view>

namespace platform {

constexpr int kCodePageChinese = 936;
constexpr int kCodePageWestern = 1252;
constexpr int kCodePageUtf8 = 65001;

// 936 when LC_ALL, LC_CTYPE or LANG (first set one) names a zh_CN locale, else 1252, unless
// SetSystemCodePage chose one.
int SystemCodePage();
// Process-wide override; 0 restores the locale rule.
void SetSystemCodePage(int code_page);
// The system default locale id: 2052 for a zh_CN locale, else 1033.
int SystemDefaultLocaleId();

// Bytes of `code_page` to UTF-8. Bytes that do not decode become U+FFFD. Never fails.
std::string CodePageToUtf8(std::string_view bytes, int code_page);
// UTF-8 to bytes of `code_page`. Characters the code page lacks become '?'. Never fails.
std::string Utf8ToCodePage(std::string_view utf8, int code_page);

// UTF-16 (host order code units) and UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace platform
