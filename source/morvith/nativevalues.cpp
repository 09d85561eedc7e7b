/*
 * Converts values a driver has already read, as integers, doubles or text, into the native bytes a
 * record buffer holds for a column's field type. Each Store function switches on Column.DataType
 * and writes through Put. It raises EDBConversionError through ConversionError whenever the value
 * would arrive altered: integer targets are range-checked, and floating ones are converted back
 * and compared.
 */
#include "nativevalues.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <quorvel/morvith/errors.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/datetime.h>

#include "textvalues.h"

namespace Morvith {

using namespace Data;

namespace {

// memcpy rather than a typed store, so Dest may sit at any offset in the record buffer.
template <typename T>
void Put(std::uint8_t* Dest, T Value)
{
    std::memcpy(Dest, &Value, sizeof Value);
}

// Every T used here is at most 32 bits wide, so its limits convert to int64 exactly; ftLongWord,
// for instance, admits 0 to 4294967295.
template <typename T>
bool InRange(std::int64_t V)
{
    return V >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
           V <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
}

template <typename T>
void PutChecked(const TColumnInfo& Column, std::int64_t V, std::uint8_t* Dest)
{
    if (!InRange<T>(V)) ConversionError(Column, std::to_string(V));
    Put(Dest, static_cast<T>(V));
}

}  // namespace

// A 50-character value is shown as its first 40 characters followed by "...".
void ConversionError(const TColumnInfo& Column, std::string_view Value)
{
    constexpr std::size_t MaxShown = 40;
    std::string Shown(Value.substr(0, MaxShown));
    if (Value.size() > MaxShown) Shown += "...";
    throw EDBConversionError("Value '" + Shown + "' of column '" + Column.Name + "' does not fit its type " +
                             FieldTypeName(Column.DataType));
}

void StoreInteger(const TColumnInfo& Column, std::int64_t V, std::uint8_t* Dest)
{
    switch (Column.DataType) {
        case ftLargeint: Put(Dest, V); return;
        case ftInteger: case ftAutoInc: PutChecked<std::int32_t>(Column, V, Dest); return;
        case ftSmallint: PutChecked<std::int16_t>(Column, V, Dest); return;
        case ftShortint: PutChecked<std::int8_t>(Column, V, Dest); return;
        case ftWord: PutChecked<std::uint16_t>(Column, V, Dest); return;
        case ftByte: PutChecked<std::uint8_t>(Column, V, Dest); return;
        case ftLongWord: PutChecked<std::uint32_t>(Column, V, Dest); return;
        case ftBoolean: Put<std::uint16_t>(Dest, V != 0 ? 1 : 0); return;
        case ftFloat: case ftCurrency: case ftExtended: {
            const double D = static_cast<double>(V);
            // A double holds integers exactly only up to 2^53, so the value is converted back and
            // compared: 9007199254740993 becomes 9007199254740992 and raises. The 2^63 test comes
            // first because values near the int64 maximum round up to 2^63, which the cast back
            // cannot represent.
            if (D >= 0x1p63 || static_cast<std::int64_t>(D) != V) ConversionError(Column, std::to_string(V));
            Put(Dest, D);
            return;
        }
        case ftSingle: {
            const float F = static_cast<float>(V);
            if (F >= 0x1p63f || static_cast<std::int64_t>(F) != V) ConversionError(Column, std::to_string(V));
            Put(Dest, F);
            return;
        }
        case ftBCD: case ftFMTBcd: StoreBcdText(Column, std::to_string(V), Dest); return;
        default: ConversionError(Column, std::to_string(V));
    }
}

void StoreDouble(const TColumnInfo& Column, double V, std::uint8_t* Dest)
{
    switch (Column.DataType) {
        case ftFloat: case ftCurrency: case ftExtended: Put(Dest, V); return;
        case ftSingle: {
            const float F = static_cast<float>(V);
            // 0.5 survives narrowing and is stored, while 0.1 does not and raises; NaN, which
            // never equals itself, is let through explicitly.
            if (static_cast<double>(F) != V && !std::isnan(V)) ConversionError(Column, ShortestDouble(V));
            Put(Dest, F);
            return;
        }
        case ftBCD: case ftFMTBcd:
            if (!std::isfinite(V)) ConversionError(Column, ShortestDouble(V));
            Put(Dest, Rtl::DoubleToBcd(V));
            return;
        default:
            // Other types take only whole numbers within int64, and StoreInteger then checks the
            // type's own range: 3.0 stores 3, and 2.5 raises.
            if (std::trunc(V) != V || V < -0x1p63 || V >= 0x1p63) ConversionError(Column, ShortestDouble(V));
            StoreInteger(Column, static_cast<std::int64_t>(V), Dest);
    }
}

void StoreText(const TColumnInfo& Column, std::string_view Value, int DataSize, std::uint8_t* Dest)
{
    // One byte is kept for the terminating zero, so a DataSize of 5 takes at most 4 bytes of text.
    if (Value.size() >= static_cast<std::size_t>(DataSize)) ConversionError(Column, Value);
    std::memcpy(Dest, Value.data(), Value.size());
    Dest[Value.size()] = 0;
}

void StoreBcdText(const TColumnInfo& Column, std::string_view Value, std::uint8_t* Dest)
{
    Rtl::TBcd B;
    // The first handler passes an EDBError on unchanged, so only other Rtl::Exception failures of
    // the parse become a conversion error.
    try {
        if (!Rtl::TryStrToBcd(Value, B)) ConversionError(Column, Value);
    } catch (const EDBError&) {
        throw;
    } catch (const Rtl::Exception&) {  // more digits than a BCD holds
        ConversionError(Column, Value);
    }
    Put(Dest, B);
}

void StoreGuidText(const TColumnInfo& Column, std::string_view Value, std::uint8_t* Dest)
{
    if (!NormalizeGuid(Value, reinterpret_cast<char*>(Dest))) ConversionError(Column, Value);
}

void StoreDayAndTime(const TColumnInfo& Column, std::int32_t Day, std::int32_t MSecs, std::uint8_t* Dest,
                     std::string_view Shown)
{
    switch (Column.DataType) {
        case ftDate:
            // A nonzero time of day raises rather than being silently dropped.
            if (MSecs != 0) ConversionError(Column, Shown);
            Put(Dest, Day);
            return;
        case ftTime: Put(Dest, MSecs); return;
        // Day 2 and MSecs 1000, for example, give 2 * MSecsPerDay + 1000 milliseconds.
        case ftDateTime: Put(Dest, static_cast<double>(Day) * Rtl::MSecsPerDay + MSecs); return;
        case ftTimeStamp: {
            const Rtl::TDateTime DT = Rtl::TimeStampToDateTime(Rtl::TTimeStamp{MSecs, Day});
            Put(Dest, Rtl::DateTimeToSQLTimeStamp(DT));
            return;
        }
        default: ConversionError(Column, Shown);
    }
}

void StoreDateTimeText(const TColumnInfo& Column, std::string_view Value, std::uint8_t* Dest)
{
    std::int32_t Day = 0, MSecs = 0;
    std::string_view Rest;
    if (Column.DataType == ftTime) {
        if (!ParseIsoTime(Value, MSecs, Rest) || !Rest.empty()) ConversionError(Column, Value);
        Put(Dest, MSecs);
        return;
    }
    if (!ParseIsoDateTime(Value, Day, MSecs)) ConversionError(Column, Value);
    StoreDayAndTime(Column, Day, MSecs, Dest, Value);
}

bool ParseInt64(std::string_view S, std::int64_t& Value)
{
    const char* Begin = S.data();
    const char* End = Begin + S.size();
    // from_chars rejects a leading '+', so it is skipped here, and a lone "+" still fails on Begin
    // != End. "+12" gives 12, while "12a" fails because ptr stops short of End.
    if (Begin != End && *Begin == '+') ++Begin;
    const auto R = std::from_chars(Begin, End, Value);
    return R.ec == std::errc() && R.ptr == End && Begin != End;
}

bool ParseDouble(std::string_view S, double& Value)
{
    const char* Begin = S.data();
    const char* End = Begin + S.size();
    if (Begin != End && *Begin == '+') ++Begin;
    const auto R = std::from_chars(Begin, End, Value, std::chars_format::general);
    // Text that from_chars did not take in full is compared with the exact spellings below.
    if (R.ec == std::errc() && R.ptr == End && Begin != End) return true;
    // PostgreSQL's spellings of the special values.
    if (S == "NaN") Value = std::numeric_limits<double>::quiet_NaN();
    else if (S == "Infinity") Value = std::numeric_limits<double>::infinity();
    else if (S == "-Infinity") Value = -std::numeric_limits<double>::infinity();
    else return false;
    return true;
}

}  // namespace Morvith
