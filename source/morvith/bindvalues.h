// Parameter values prepared for binding: each TDBParam becomes the one form that its field type
// asks for, so both drivers bind from the same decision and differ only in the native call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <quorvel/morvith/interfaces.h>

namespace Morvith {

enum TBindKind {
    bkNull,
    bkInteger,   // Int; 32-bit types unless DataType is ftLargeint/ftLongWord or the value is wider
    bkFloat,     // Float
    bkNumeric,   // Text: an exact decimal ("-12.3400"), from ftCurrency/ftBCD/ftFMTBcd
    bkText,      // Text: UTF-8
    bkBlob,      // Text: raw bytes
    bkBoolean,   // Int: 0 or 1
    bkDate,      // Text: "yyyy-mm-dd"
    bkTime,      // Text: "hh:nn:ss" or "hh:nn:ss.zzz"
    bkDateTime,  // Text: "yyyy-mm-dd hh:nn:ss" or "... hh:nn:ss.zzz"
    bkGuid,      // Text: the GUID as the caller wrote it
};

struct TBindValue {
    std::string Name;
    Data::TFieldType DataType = Data::ftUnknown;
    TBindKind Kind = bkNull;
    std::int64_t Int = 0;
    double Float = 0;
    std::string Text;

    bool Is64Bit() const;
};

// Converts one parameter. Raises EDBParameterError when its value cannot be taken as its type.
TBindValue MakeBindValue(const TDBParam& Param);

std::vector<TBindValue> MakeBindValues(const TDBParams& Params);

// The value for each marker name, in marker order, matched without regard to ASCII case (the
// first of several equal names wins). Raises EDBParameterError naming the first marker without a
// value.
std::vector<const TBindValue*> MatchMarkers(const std::vector<std::string>& Names,
                                            const std::vector<TBindValue>& Values);
// The same, with nullptr for a marker without a value (describing a statement needs no values).
std::vector<const TBindValue*> MatchMarkersLoosely(const std::vector<std::string>& Names,
                                                   const std::vector<TBindValue>& Values);

}  // namespace Morvith
