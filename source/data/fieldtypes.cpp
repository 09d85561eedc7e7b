/*
 * Classifies field types for the data layer: which ones count as blobs, how many bytes a value
 * takes in its native buffer layout, and a display name for each type. NativeDataSize has fixed
 * sizes for scalar types and works out text and byte sizes from the declared Size. FieldTypeName
 * looks names up in a table whose order must match the enum.
 */
#include <quorvel/data/fieldtypes.h>

namespace Data {

bool IsBlobType(TFieldType DataType) {
    switch (DataType) {
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
        case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
            return true;
        default:
            return false;
    }
}

// Size is a count of characters or bytes and only matters for text and byte types. Text adds a
// terminator, so ftString with Size 10 gives 11 bytes. Wide text uses two bytes per unit,
// terminator included, so ftWideString with Size 10 gives 22. ftVarBytes adds a 2-byte length
// prefix, so Size 10 gives 12. Blob and unlisted types give 0.
int NativeDataSize(TFieldType DataType, int Size) {
    switch (DataType) {
        case ftString: case ftFixedChar: return Size + 1;
        case ftWideString: case ftFixedWideChar: return (Size + 1) * 2;
        case ftShortint: case ftByte: return 1;
        case ftSmallint: case ftWord: case ftBoolean: return 2;
        case ftInteger: case ftAutoInc: case ftLongWord: case ftDate: case ftTime: case ftSingle:
            return 4;
        case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: case ftExtended:
            return 8;
        case ftTimeStamp: case ftOraTimeStamp: return 16;
        case ftTimeStampOffset: return 20;
        case ftBCD: case ftFMTBcd: return 34;
        case ftGuid: return 39;
        case ftBytes: return Size;
        case ftVarBytes: return Size + 2;
        default: return 0;
    }
}

const char* FieldTypeName(TFieldType DataType) {
    static const char* const Names[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency",
        "BCD", "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo",
        "Graphic", "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar",
        "WideString", "LargeInt", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob",
        "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar",
        "WideMemo", "OraTimeStamp", "OraInterval", "LongWord", "ShortInt", "Byte", "Extended",
        "Connection", "Params", "Stream", "TimeStampOffset", "Object", "Single"};
    // The build fails if the table length and the enum's position of ftSingle drift apart. The
    // names must stay in enum order because the value is used directly as the index.
    static_assert(sizeof(Names) / sizeof(Names[0]) == ftSingle + 1);
    const int I = static_cast<int>(DataType);
    // Out-of-range values, including negative ones from a cast, fall back to "Unknown" instead of
    // reading past the table.
    return I >= 0 && I <= ftSingle ? Names[I] : "Unknown";
}

}  // namespace Data
