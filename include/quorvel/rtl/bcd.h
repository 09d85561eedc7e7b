// TBcd: an exact decimal number of up to 64 digits in the 34-byte record-buffer layout, with
// exact conversions to and from text and conversions to double and Currency.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <quorvel/rtl/types.h>

namespace Rtl {

constexpr int MaxFMTBcdDigits = 64;

// The digits are the integral digits followed by the Scale digits after the point, Precision of
// them in all, packed two to a byte from Fraction[0] on, the first digit in the high nibble.
// Unused nibbles are zero. A Precision of 0 is the value zero.
struct TBcd {
    std::uint8_t Precision = 0;          // significant digits, 0..64
    std::uint8_t SignSpecialPlaces = 0;  // bit 7: negative; bits 0-5: digits after the point
    std::uint8_t Fraction[32] = {};      // packed decimal digits, high nibble first
};
static_assert(sizeof(TBcd) == 34, "TBcd is the 34-byte record-buffer format");

inline int BcdScale(const TBcd& B) { return B.SignSpecialPlaces & 0x3F; }
inline bool IsBcdNegative(const TBcd& B) { return (B.SignSpecialPlaces & 0x80) != 0; }

// Text forms: an optional sign, digits with an optional '.', an optional exponent; surrounding
// blanks are ignored. Leading zeros are dropped, the digits after the point are kept as written
// ("12.50" keeps scale 2) unless more than 64 digits would be needed, when trailing zeros after
// the point go first; a value that still needs more raises EBcdOverflowException. Zero is never
// negative. StrToBcd raises EBcdException "'%s' is not a valid BCD value" for other text.
bool TryStrToBcd(std::string_view S, TBcd& Result);
TBcd StrToBcd(std::string_view S);
// Exact: "-123.45", "0.50", "0". A malformed TBcd (more than 64 digits, a scale above the
// precision, a nibble above 9) raises EBcdException.
std::string BcdToStr(const TBcd& B);

// Nearest double to the exact value.
double BcdToDouble(const TBcd& B);
// The shortest decimal that reads back as the same double; NaN and infinities raise EBcdException.
TBcd DoubleToBcd(double Value);

// Value with exactly Decimals digits after the point; false when it needs more than Precision
// digits.
bool CurrToBCD(Currency Value, TBcd& Result, int Precision = 32, int Decimals = 4);
// Rounds half to even to four decimals; false when the value is outside Currency's range.
bool BCDToCurr(const TBcd& B, Currency& Result);

// Re-scales B to Places digits after the point (rounding half to even when shortening); false
// when the value then needs more than Precision digits.
bool NormalizeBcd(const TBcd& B, TBcd& Result, int Precision, int Places);

// -1, 0 or 1 by value (12.5 equals 12.50).
int BcdCompare(const TBcd& A, const TBcd& B);

}  // namespace Rtl
