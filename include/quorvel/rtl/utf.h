// UTF-8 and UTF-16 conversions. Malformed input never fails: each invalid UTF-8 sequence
// (overlong forms, surrogates, values above U+10FFFF, truncated sequences) and each unpaired
// UTF-16 surrogate becomes U+FFFD, one per maximal invalid subpart as the Unicode standard
// recommends.
#pragma once

#include <string>
#include <string_view>

namespace Rtl {

std::u16string Utf8ToUtf16(std::string_view S);
std::string Utf16ToUtf8(std::u16string_view S);

bool IsValidUtf8(std::string_view S);
// S with every invalid sequence replaced by U+FFFD (S itself when it is valid).
std::string SanitizeUtf8(std::string_view S);

}  // namespace Rtl
