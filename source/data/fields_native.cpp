/*
 * These functions convert between typed values and the little-endian record-buffer layouts the
 * header describes. Each Read/Write pair switches on the field type to choose a C++ width, then
 * copies the value with Load and Store so no alignment is assumed. Integer reads widen to int64,
 * float reads to double, and dates pass through Rtl::TTimeStamp. Writers do no range checking
 * themselves: TIntegralField::SetAsLargeInt and TFloatField::SetAsFloat check against IntegerRange
 * or FLT_MAX before calling them.
 */
#include "data/fields_native.h"

#include <limits>

namespace Data::Native {

// ftInteger and ftAutoInc have no case of their own in the switches below; they take each default
// branch, which is int32.
bool IsIntegerType(TFieldType DataType) {
    switch (DataType) {
        case ftShortint: case ftByte: case ftSmallint: case ftWord: case ftInteger:
        case ftAutoInc: case ftLongWord: case ftLargeint:
            return true;
        default:
            return false;
    }
}

// The min and max are widened to int64. The widest unsigned type used is uint32, whose max of
// 4294967295 fits int64 without loss.
template <typename T>
static void RangeOf(std::int64_t& Min, std::int64_t& Max) {
    Min = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    Max = static_cast<std::int64_t>(std::numeric_limits<T>::max());
}

// The default covers ftInteger and ftAutoInc, giving -2147483648..2147483647, and also any type
// that is not an integer type.
void IntegerRange(TFieldType DataType, std::int64_t& Min, std::int64_t& Max) {
    switch (DataType) {
        case ftShortint: RangeOf<std::int8_t>(Min, Max); break;
        case ftByte: RangeOf<std::uint8_t>(Min, Max); break;
        case ftSmallint: RangeOf<std::int16_t>(Min, Max); break;
        case ftWord: RangeOf<std::uint16_t>(Min, Max); break;
        case ftLongWord: RangeOf<std::uint32_t>(Min, Max); break;
        case ftLargeint: RangeOf<std::int64_t>(Min, Max); break;
        default: RangeOf<std::int32_t>(Min, Max); break;
    }
}

// Signedness follows the type: the byte 0xFF reads as 255 for ftByte but as -1 for ftShortint.
std::int64_t ReadInteger(TFieldType DataType, const void* Buffer) {
    switch (DataType) {
        case ftShortint: return Load<std::int8_t>(Buffer);
        case ftByte: return Load<std::uint8_t>(Buffer);
        case ftSmallint: return Load<std::int16_t>(Buffer);
        case ftWord: return Load<std::uint16_t>(Buffer);
        case ftLongWord: return Load<std::uint32_t>(Buffer);
        case ftLargeint: return Load<std::int64_t>(Buffer);
        default: return Load<std::int32_t>(Buffer);
    }
}

// The static_cast keeps only the low bits, so 300 written as ftByte would store 44; this is why
// callers check the range first.
void WriteInteger(TFieldType DataType, std::int64_t Value, void* Buffer) {
    switch (DataType) {
        case ftShortint: Store(Buffer, static_cast<std::int8_t>(Value)); break;
        case ftByte: Store(Buffer, static_cast<std::uint8_t>(Value)); break;
        case ftSmallint: Store(Buffer, static_cast<std::int16_t>(Value)); break;
        case ftWord: Store(Buffer, static_cast<std::uint16_t>(Value)); break;
        case ftLongWord: Store(Buffer, static_cast<std::uint32_t>(Value)); break;
        case ftLargeint: Store(Buffer, Value); break;
        default: Store(Buffer, static_cast<std::int32_t>(Value)); break;
    }
}

bool IsFloatType(TFieldType DataType) {
    return DataType == ftFloat || DataType == ftCurrency || DataType == ftExtended ||
           DataType == ftSingle;
}

// Only ftSingle reads 4 bytes, widened to double. Every other type, ftCurrency included, reads an
// 8-byte double, so currency is not stored here as a scaled integer.
double ReadFloat(TFieldType DataType, const void* Buffer) {
    if (DataType == ftSingle) return Load<float>(Buffer);
    return Load<double>(Buffer);
}

// Narrowing to float rounds to the nearest float; TFloatField::SetAsFloat has already refused
// finite values beyond FLT_MAX.
void WriteFloat(TFieldType DataType, double Value, void* Buffer) {
    if (DataType == ftSingle)
        Store(Buffer, static_cast<float>(Value));
    else
        Store(Buffer, Value);
}

// Exactly 2 bytes are read, so a stored 1 and a stored -1 are both true.
bool ReadBoolean(const void* Buffer) { return Load<std::int16_t>(Buffer) != 0; }

void WriteBoolean(bool Value, void* Buffer) {
    // -1 sets all 16 bits.
    Store(Buffer, static_cast<std::int16_t>(Value ? -1 : 0));
}

bool IsDateTimeType(TFieldType DataType) {
    return DataType == ftDate || DataType == ftTime || DataType == ftDateTime;
}

Rtl::TDateTime ReadDateTime(TFieldType DataType, const void* Buffer) {
    switch (DataType) {
        case ftDate:
            // The stored day number goes into the Date member with a Time of 0, which is midnight
            // of that day.
            return Rtl::TimeStampToDateTime(Rtl::TTimeStamp{0, Load<std::int32_t>(Buffer)});
        case ftTime:
            // Day DateDelta is TDateTime 0: a time alone is a fraction of day zero.
            return Rtl::TimeStampToDateTime(Rtl::TTimeStamp{Load<std::int32_t>(Buffer), Rtl::DateDelta});
        default:
            // The double holds milliseconds counted from day 1; MSecsToTimeStamp splits it into a
            // day number and the milliseconds of that day.
            return Rtl::TimeStampToDateTime(Rtl::MSecsToTimeStamp(Load<double>(Buffer)));
    }
}

void WriteDateTime(TFieldType DataType, Rtl::TDateTime Value, void* Buffer) {
    // The value is converted once, and each case stores only its part: the day number for ftDate,
    // the milliseconds of the day for ftTime.
    const Rtl::TTimeStamp TS = Rtl::DateTimeToTimeStamp(Value);
    switch (DataType) {
        case ftDate: Store(Buffer, TS.Date); break;
        case ftTime: Store(Buffer, TS.Time); break;
        // The default branch writes the combined millisecond count for ftDateTime, and for any
        // other type that reaches it.
        default: Store(Buffer, Rtl::TimeStampToMSecs(TS)); break;
    }
}

}  // namespace Data::Native
