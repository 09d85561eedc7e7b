// Storing column values into record buffers in their native formats, with the range checks that
// keep a value from arriving altered. Shared by the drivers' ReadValue.
#pragma once

#include <cstdint>
#include <string_view>

#include "driverdataset.h"

namespace Morvith {

// Raises EDBConversionError: Value (shown shortened) does not fit Column's type.
[[noreturn]] void ConversionError(const TColumnInfo& Column, std::string_view Value);

// An integral value into the integer, boolean or floating types of Column (range-checked).
void StoreInteger(const TColumnInfo& Column, std::int64_t Value, std::uint8_t* Dest);
// A double into ftFloat/ftCurrency/ftSingle; into the integer types only when it is whole.
void StoreDouble(const TColumnInfo& Column, double Value, std::uint8_t* Dest);
// Text into ftString/ftFixedChar (DataSize - 1 bytes at most, then a zero byte).
void StoreText(const TColumnInfo& Column, std::string_view Value, int DataSize, std::uint8_t* Dest);
// An exact decimal text into ftBCD/ftFMTBcd.
void StoreBcdText(const TColumnInfo& Column, std::string_view Value, std::uint8_t* Dest);
// A GUID text (36 characters, braces optional) into ftGuid.
void StoreGuidText(const TColumnInfo& Column, std::string_view Value, std::uint8_t* Dest);
// Date, time or date-and-time ISO text into ftDate, ftTime, ftDateTime or ftTimeStamp. A date
// column takes a time part only when it is midnight.
void StoreDateTimeText(const TColumnInfo& Column, std::string_view Value, std::uint8_t* Dest);
// The same from a day number and milliseconds.
void StoreDayAndTime(const TColumnInfo& Column, std::int32_t Day, std::int32_t MSecs, std::uint8_t* Dest,
                     std::string_view Shown);

// Whole-text parsers: the entire text must be the number.
bool ParseInt64(std::string_view S, std::int64_t& Value);
bool ParseDouble(std::string_view S, double& Value);

}  // namespace Morvith
