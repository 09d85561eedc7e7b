// The native record-buffer layouts of the fixed-size field types, shared by the fields (which
// read and write record buffers) and the parameters (which give their values in the same
// layouts). All layouts are little-endian, which is also the byte order of every host we build
// for.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/rtl/datetime.h>

namespace Data::Native {

static_assert(std::endian::native == std::endian::little,
              "native field buffers are little-endian and copied as host values");

template <typename T>
T Load(const void* P) {
    T V;
    std::memcpy(&V, P, sizeof V);
    return V;
}

template <typename T>
void Store(void* P, T V) {
    std::memcpy(P, &V, sizeof V);
}

// ftShortint, ftByte, ftSmallint, ftWord, ftInteger, ftAutoInc, ftLongWord, ftLargeint.
bool IsIntegerType(TFieldType DataType);
// The values an integer type can hold.
void IntegerRange(TFieldType DataType, std::int64_t& Min, std::int64_t& Max);
std::int64_t ReadInteger(TFieldType DataType, const void* Buffer);
// Value must lie within IntegerRange(DataType).
void WriteInteger(TFieldType DataType, std::int64_t Value, void* Buffer);

// ftFloat, ftCurrency, ftExtended (8-byte doubles) and ftSingle (4-byte float).
bool IsFloatType(TFieldType DataType);
double ReadFloat(TFieldType DataType, const void* Buffer);
void WriteFloat(TFieldType DataType, double Value, void* Buffer);

// ftBoolean: 16 bits, any non-zero value is true; true is written as -1.
bool ReadBoolean(const void* Buffer);
void WriteBoolean(bool Value, void* Buffer);

// ftDate (int32 day number, 1 = 0001-01-01), ftTime (int32 ms since midnight) and ftDateTime
// (double day number * 86400000 + ms). Reading a value outside the calendar and writing a
// TDateTime outside it raise Rtl::EConvertError. Writing keeps only the date part for ftDate
// and only the time of day for ftTime.
bool IsDateTimeType(TFieldType DataType);
Rtl::TDateTime ReadDateTime(TFieldType DataType, const void* Buffer);
void WriteDateTime(TFieldType DataType, Rtl::TDateTime Value, void* Buffer);

}  // namespace Data::Native
