// Small text helpers of the run-time layer: number and boolean conversions with the platform's
// texts and messages, printf-style formatting and ASCII case handling. Conversions never depend
// on the C locale; the decimal separator is always '.'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <quorvel/rtl/types.h>

namespace Rtl {

std::string IntToStr(std::int64_t Value);

// Accept optional blanks around the text, a sign, decimal digits or hexadecimal after "$" or
// "0x". The raising forms raise EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(std::string_view S, std::int32_t& Value);
bool TryStrToInt64(std::string_view S, std::int64_t& Value);
std::int32_t StrToInt(std::string_view S);
std::int64_t StrToInt64(std::string_view S);
std::int32_t StrToIntDef(std::string_view S, std::int32_t Default);

// Fixed or scientific notation with 15 significant digits as the platform prints them
// ("0.1", "1E20", "1.5E-7", "NAN", "INF").
std::string FloatToStr(double Value);
// Decimal notation with an optional exponent; "nan"/"inf" and hexadecimal are refused.
// StrToFloat raises EConvertError "'%s' is not a valid floating point value".
bool TryStrToFloat(std::string_view S, double& Value);
double StrToFloat(std::string_view S);

// "12.5", "-3", "0.0001": up to four decimals, no trailing zeros.
std::string CurrToStr(Currency Value);
// Exact: up to four decimals are taken as written, further ones rounded half to even.
bool TryStrToCurr(std::string_view S, Currency& Value);
Currency StrToCurr(std::string_view S);

// "True"/"False" with UseBoolStrs, else "-1"/"0" as the platform does.
std::string BoolToStr(bool Value, bool UseBoolStrs = false);
// "True"/"False" in any case, or a number (non-zero is true). StrToBool raises EConvertError
// "'%s' is not a valid boolean value".
bool TryStrToBool(std::string_view S, bool& Value);
bool StrToBool(std::string_view S);

// printf-style formatting into a std::string.
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

// ASCII case mapping and comparison; other bytes (UTF-8 included) are left as they are.
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);
bool SameText(std::string_view A, std::string_view B);
int CompareText(std::string_view A, std::string_view B);
// Removes blanks and control characters from both ends.
std::string Trim(std::string_view S);

}  // namespace Rtl
