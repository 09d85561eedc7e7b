/*
 * Converts between UTF-8 and UTF-16 and checks or repairs UTF-8, all through one strict decoder
 * that rejects overlong forms, encoded surrogates and values above U+10FFFF. Ill-formed input
 * never raises an error: each bad sequence becomes U+FFFD. DecodeOne's Valid flag lets IsValidUtf8
 * stop at the first bad sequence. SanitizeUtf8 returns valid input unchanged and otherwise
 * re-encodes every decoded code point. Unpaired UTF-16 surrogates also become U+FFFD.
 */
#include <quorvel/rtl/utf.h>

namespace Rtl {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at S[I], advancing I. Invalid input gives Replacement and advances past
// the maximal subpart of a valid sequence (at least one byte).
char32_t DecodeOne(std::string_view S, std::size_t& I, bool& Valid) {
    const auto B0 = static_cast<unsigned char>(S[I]);
    Valid = true;
    if (B0 < 0x80) {
        ++I;
        return B0;
    }
    int Len;
    char32_t Cp;
    unsigned char Lo = 0x80, Hi = 0xBF;  // allowed range of the second byte
    // Lead bytes C0 and C1 could only start overlong two-byte forms, so they fall to the invalid
    // branch along with stray continuation bytes and bytes from F5 up.
    if (B0 >= 0xC2 && B0 <= 0xDF) {
        Len = 2;
        Cp = B0 & 0x1F;
    } else if (B0 >= 0xE0 && B0 <= 0xEF) {
        Len = 3;
        Cp = B0 & 0x0F;
        if (B0 == 0xE0) Lo = 0xA0;  // no overlongs
        if (B0 == 0xED) Hi = 0x9F;  // no surrogates
    } else if (B0 >= 0xF0 && B0 <= 0xF4) {
        Len = 4;
        Cp = B0 & 0x07;
        if (B0 == 0xF0) Lo = 0x90;  // no overlongs
        if (B0 == 0xF4) Hi = 0x8F;  // nothing above U+10FFFF
    } else {
        ++I;
        Valid = false;
        return Replacement;
    }
    ++I;
    for (int K = 1; K < Len; ++K) {
        if (I >= S.size()) {
            Valid = false;
            return Replacement;
        }
        const auto B = static_cast<unsigned char>(S[I]);
        // Only the second byte has a narrowed range; later continuation bytes may take any value
        // from 80 to BF.
        const unsigned char Min = K == 1 ? Lo : 0x80, Max = K == 1 ? Hi : 0xBF;
        if (B < Min || B > Max) {
            Valid = false;
            return Replacement;  // the offending byte starts the next sequence
        }
        Cp = (Cp << 6) | (B & 0x3F);
        ++I;
    }
    return Cp;
}

void AppendUtf8(std::string& Out, char32_t Cp) {
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | (Cp >> 6));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += static_cast<char>(0xE0 | (Cp >> 12));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Cp >> 18));
        Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view S) {
    std::u16string Out;
    Out.reserve(S.size());
    std::size_t I = 0;
    bool Valid;
    while (I < S.size()) {
        const char32_t Cp = DecodeOne(S, I, Valid);
        // Code points beyond the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // which gives D83D and then DE00.
        if (Cp >= 0x10000) {
            Out += static_cast<char16_t>(0xD800 + ((Cp - 0x10000) >> 10));
            Out += static_cast<char16_t>(0xDC00 + ((Cp - 0x10000) & 0x3FF));
        } else {
            Out += static_cast<char16_t>(Cp);
        }
    }
    return Out;
}

std::string Utf16ToUtf8(std::u16string_view S) {
    std::string Out;
    Out.reserve(S.size());
    for (std::size_t I = 0; I < S.size(); ++I) {
        char32_t Cp = S[I];
        // A high surrogate is combined only when a low surrogate follows it. Any other surrogate
        // unit becomes U+FFFD.
        if (Cp >= 0xD800 && Cp <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
            Cp = 0x10000 + ((Cp - 0xD800) << 10) + (S[I + 1] - 0xDC00);
            ++I;
        } else if (Cp >= 0xD800 && Cp <= 0xDFFF) {
            Cp = Replacement;
        }
        AppendUtf8(Out, Cp);
    }
    return Out;
}

bool IsValidUtf8(std::string_view S) {
    std::size_t I = 0;
    bool Valid;
    while (I < S.size()) {
        DecodeOne(S, I, Valid);
        if (!Valid) return false;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view S) {
    // Valid input is copied unchanged without re-encoding.
    if (IsValidUtf8(S)) return std::string(S);
    std::string Out;
    Out.reserve(S.size() + 8);
    std::size_t I = 0;
    bool Valid;
    while (I < S.size()) AppendUtf8(Out, DecodeOne(S, I, Valid));
    return Out;
}

}  // namespace Rtl
