/*
 * Maps PostgreSQL column types and modifiers to the driver's field types, and bind values to the
 * parameter type OIDs sent with a run. Column types it does not list become memo text; parameters
 * whose type it cannot tell get OID 0, which leaves the type to PostgreSQL.
 */
#include <quorvel/rtl/bcd.h>

#include "pgdriver.h"

namespace Morvith::Postgres {

using namespace Data;

namespace {

TColumnInfo Typed(TFieldType T, int Size = 0, int Precision = 0)
{
    TColumnInfo C;
    C.DataType = T;
    C.Size = Size;
    C.Precision = Precision;
    return C;
}

// varchar(n) and bpchar(n) carry n + 4 in their modifier.
TColumnInfo Text(TFieldType T, int TypMod)
{
    // For example varchar(20) has TypMod 24, giving 20 characters and Size 80, four bytes each; an
    // unsized varchar has TypMod -1, giving -5 characters and so a memo, as does a length beyond
    // MaxStringChars.
    const int Chars = TypMod - 4;
    if (Chars >= 1 && Chars <= MaxStringChars) return Typed(T, Chars * 4);
    return Typed(ftMemo);
}

TColumnInfo Numeric(int TypMod)
{
    // An unconstrained numeric has TypMod -1, so it gets the largest BCD precision.
    if (TypMod < 4) return Typed(ftFMTBcd, 0, Rtl::MaxFMTBcdDigits);
    // For numeric(10,2) TypMod is (10 << 16 | 2) + 4 = 655366; subtracting 4 and shifting gives
    // precision 10, and the low 11 bits give scale 2.
    const int Precision = ((TypMod - 4) >> 16) & 0xFFFF;
    const int Scale = (TypMod - 4) & 0x7FF;  // 11 bits; negative scales (rare) read as none
    if (Precision > Rtl::MaxFMTBcdDigits) return Typed(ftMemo);
    // A precision beyond the BCD limit falls back to memo text above; a scale larger than the
    // precision is read as 0.
    return Typed(ftFMTBcd, Scale > Precision ? 0 : Scale, Precision);
}

}  // namespace

TColumnInfo MapColumnType(Oid Type, int TypMod)
{
    switch (Type) {
        case OidInt2: return Typed(ftSmallint);
        case OidInt4: return Typed(ftInteger);
        case OidInt8: return Typed(ftLargeint);
        case OidOid: return Typed(ftLongWord);
        case OidBool: return Typed(ftBoolean);
        case OidFloat4: return Typed(ftSingle);
        case OidFloat8: return Typed(ftFloat);
        case OidNumeric: return Numeric(TypMod);
        case OidMoney: return Typed(ftCurrency);
        case OidVarchar: return Text(ftString, TypMod);
        case OidBpchar: return Text(ftFixedChar, TypMod);
        case OidName: return Typed(ftString, 63);
        case OidBytea: return Typed(ftBlob);
        case OidDate: return Typed(ftDate);
        case OidTime: return Typed(ftTime);
        case OidTimestamp:
        case OidTimestampTz: return Typed(ftDateTime);
        case OidUuid: return Typed(ftGuid);
        default: return Typed(ftMemo);  // text, json, jsonb, xml and every other type as text
    }
}

// Value kinds first: integers are sent as int8 only when the value needs 64 bits, otherwise int4.
Oid ParamType(const TBindValue& V)
{
    switch (V.Kind) {
        case bkInteger: return V.Is64Bit() ? OidInt8 : OidInt4;
        case bkFloat: return OidFloat8;
        case bkNumeric: return OidNumeric;
        case bkBlob: return OidBytea;
        case bkBoolean: return OidBool;
        case bkDate: return OidDate;
        case bkTime: return OidTime;
        case bkDateTime: return OidTimestamp;
        case bkGuid: return OidUuid;
        // Text is left untyped, so the server can read it as the type its context wants, such as a
        // date or an integer column.
        case bkText: return 0;
        case bkNull: break;
    }
    // A null keeps the type its field type gives, so that "WHERE :p IS NULL" still resolves.
    switch (V.DataType) {
        // A null carries no value kind, so its declared field type picks the OID; small integer
        // types widen to int4 and unsigned 32-bit to int8.
        case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftShortint: case ftByte: return OidInt4;
        case ftLargeint: case ftLongWord: return OidInt8;
        case ftFloat: case ftSingle: case ftExtended: return OidFloat8;
        case ftCurrency: case ftBCD: case ftFMTBcd: return OidNumeric;
        case ftBoolean: return OidBool;
        case ftDate: return OidDate;
        case ftTime: return OidTime;
        case ftDateTime: case ftTimeStamp: case ftOraTimeStamp: return OidTimestamp;
        case ftGuid: return OidUuid;
        case ftBlob: case ftBytes: case ftVarBytes: case ftGraphic: case ftTypedBinary: case ftOraBlob: return OidBytea;
        default: return 0;
    }
}

}  // namespace Morvith::Postgres
