// The vocabulary of the data-access layer: field types (whose ordinals are wire codes), dataset
// states and the other enumerations shared by fields, datasets and drivers, and the size of a
// value of each field type in a record buffer.
#pragma once

#include <cstdint>

#include <quorvel/rtl/component.h>  // Rtl::TSet
#include <quorvel/rtl/types.h>

namespace Data {

// Column types. The ordinals travel as one byte on the wire: never reorder or insert.
enum TFieldType {
    ftUnknown = 0,
    ftString,           // 1   8-bit (UTF-8) text, Size in bytes
    ftSmallint,         // 2
    ftInteger,          // 3
    ftWord,             // 4
    ftBoolean,          // 5
    ftFloat,            // 6
    ftCurrency,         // 7
    ftBCD,              // 8
    ftDate,             // 9
    ftTime,             // 10
    ftDateTime,         // 11
    ftBytes,            // 12
    ftVarBytes,         // 13
    ftAutoInc,          // 14
    ftBlob,             // 15
    ftMemo,             // 16
    ftGraphic,          // 17
    ftFmtMemo,          // 18
    ftParadoxOle,       // 19
    ftDBaseOle,         // 20
    ftTypedBinary,      // 21
    ftCursor,           // 22
    ftFixedChar,        // 23
    ftWideString,       // 24  UTF-16LE text, Size in code units
    ftLargeint,         // 25
    ftADT,              // 26
    ftArray,            // 27
    ftReference,        // 28
    ftDataSet,          // 29
    ftOraBlob,          // 30
    ftOraClob,          // 31
    ftVariant,          // 32
    ftInterface,        // 33
    ftIDispatch,        // 34
    ftGuid,             // 35
    ftTimeStamp,        // 36
    ftFMTBcd,           // 37
    ftFixedWideChar,    // 38
    ftWideMemo,         // 39
    ftOraTimeStamp,     // 40
    ftOraInterval,      // 41
    ftLongWord,         // 42
    ftShortint,         // 43
    ftByte,             // 44
    ftExtended,         // 45
    ftConnection,       // 46
    ftParams,           // 47
    ftStream,           // 48
    ftTimeStampOffset,  // 49
    ftObject,           // 50
    ftSingle,           // 51
};
static_assert(ftSingle == 51, "field type ordinals are wire codes");

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
    dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
    deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange
};

enum TUpdateKind { ukModify, ukInsert, ukDelete };

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = Rtl::TSet<TResyncModeItem>;

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = Rtl::TSet<TLocateOption>;

// The hidden-column attribute comes first: drivers and the wire writer test it.
enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = Rtl::TSet<TFieldAttribute>;

// How a field takes part in the statements a provider generates.
enum TProviderFlag { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = Rtl::TSet<TProviderFlag>;

// A record buffer owned by a dataset; nullptr stands for "no buffer".
using TRecordBuffer = std::uint8_t*;
// A bookmark's bytes (empty = no bookmark).
using TBookmark = Rtl::TBytes;
// A value in its native field-buffer format.
using TValueBuffer = Rtl::TBytes;

// True for the types whose values live in blob slots rather than in the value area of a record
// (15 to 21, 30, 31 and 39).
bool IsBlobType(TFieldType DataType);

// The bytes a non-blob value of this type takes in a record buffer, given the column's Size
// (characters for text, bytes for byte types). 0 for blob types and for types without a native
// format in this build (cursor, object, reference and interface types, ftVariant).
// ftExtended is kept as an 8-byte double; ftOraTimeStamp shares the 16-byte ftTimeStamp layout;
// ftTimeStampOffset is 20 bytes (the ftTimeStamp layout followed by int16 hour and minute offsets).
int NativeDataSize(TFieldType DataType, int Size);

// The platform's display name of a type ("Integer", "WideString"), used in messages.
const char* FieldTypeName(TFieldType DataType);

}  // namespace Data
