// TGUID: a 128-bit globally unique identifier, made from the system's random source, with the
// platform's braced upper-case text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Rtl {

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::uint8_t D4[8] = {};
    friend bool operator==(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16, "TGUID is 16 bytes");

// A random (version 4) GUID from the kernel's random source, so that it cannot be guessed.
// Raises EOSError when the random source fails.
TGUID CreateGUID();
std::string GUIDToString(const TGUID& G);
// Takes the braced form, hexadecimal digits in either case. StringToGUID raises EConvertError
// "'%s' is not a valid GUID value" for anything else.
bool TryStringToGUID(std::string_view S, TGUID& Result);
TGUID StringToGUID(std::string_view S);
inline bool IsEqualGUID(const TGUID& A, const TGUID& B) { return A == B; }

}  // namespace Rtl
