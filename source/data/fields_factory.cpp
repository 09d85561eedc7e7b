// The field class of each column type: what a field definition creates.
#include <quorvel/data/fields.h>

#include <quorvel/data/dberrors.h>

#include <type_traits>

namespace Data {

namespace {

// Make<T> only constructs T with the owner, so the field's data type is whichever one T's own
// constructor sets. Each plain table entry built with QV_CLASS uses it.
template <typename T>
TField* Make(Rtl::TComponent* AOwner) {
    return new T(AOwner);
}

// A field class made for a type other than its own (ftFixedChar is a TStringField).
template <typename T, TFieldType Type>
TField* MakeAs(Rtl::TComponent* AOwner) {
    // The if constexpr picks the branch at compile time. Blob descendants take Type through
    // SetBlobType. Any other T ignores Type and calls SetFixedChar(true), which derives the fixed
    // type from the current one: a TWideStringField starts as ftWideString and becomes
    // ftFixedWideChar, while a TStringField goes from ftString to ftFixedChar.
    auto* Field = new T(AOwner);
    if constexpr (std::is_base_of_v<TBlobField, T>)
        Field->SetBlobType(Type);
    else
        Field->SetFixedChar(true);
    return Field;
}

// ftOraTimeStamp shares the time stamp layout; the field keeps the column's own type code.
class TOraTimeStampField : public TSQLTimeStampField {
public:
    // The base constructor runs first and sets its own type, so SetDataType has to come after it
    // in the body to leave ftOraTimeStamp as the reported type.
    explicit TOraTimeStampField(Rtl::TComponent* AOwner) : TSQLTimeStampField(AOwner) {
        SetDataType(ftOraTimeStamp);
    }
};

// This plain function exists because the class is local to this file, so its entry below is
// written out by hand rather than through QV_CLASS.
TField* MakeOraTimeStamp(Rtl::TComponent* AOwner) { return new TOraTimeStampField(AOwner); }

// Each entry is built as {stringized class name, factory, T::IsBlob()}. For example,
// QV_CLASS(TStringField) gives {"TStringField", &Make<TStringField>, TStringField::IsBlob()}.
#define QV_CLASS(T) {#T, &Make<T>, T::IsBlob()}
// The name and blob flag come from T, so ftFixedChar reports "TStringField" like ftString does;
// only the way the field is created differs.
#define QV_CLASS_AS(T, Type) {#T, &MakeAs<T, Type>, T::IsBlob()}

// The entries are function-local statics, initialised once on the first call (thread-safe since
// C++11). They live until the program ends, so callers may keep the returned pointers.
const TFieldClassInfo* ClassTable(TFieldType DataType) {
    static const TFieldClassInfo String = QV_CLASS(TStringField);
    static const TFieldClassInfo FixedChar = QV_CLASS_AS(TStringField, ftFixedChar);
    static const TFieldClassInfo WideString = QV_CLASS(TWideStringField);
    static const TFieldClassInfo FixedWideChar = QV_CLASS_AS(TWideStringField, ftFixedWideChar);
    static const TFieldClassInfo Guid = QV_CLASS(TGuidField);
    static const TFieldClassInfo Smallint = QV_CLASS(TSmallintField);
    static const TFieldClassInfo Integer = QV_CLASS(TIntegerField);
    static const TFieldClassInfo Word = QV_CLASS(TWordField);
    static const TFieldClassInfo AutoInc = QV_CLASS(TAutoIncField);
    static const TFieldClassInfo Largeint = QV_CLASS(TLargeintField);
    static const TFieldClassInfo LongWord = QV_CLASS(TLongWordField);
    static const TFieldClassInfo Shortint = QV_CLASS(TShortintField);
    static const TFieldClassInfo Byte = QV_CLASS(TByteField);
    static const TFieldClassInfo Boolean = QV_CLASS(TBooleanField);
    static const TFieldClassInfo Float = QV_CLASS(TFloatField);
    static const TFieldClassInfo Currency = QV_CLASS(TCurrencyField);
    static const TFieldClassInfo Extended = QV_CLASS(TExtendedField);
    static const TFieldClassInfo Single = QV_CLASS(TSingleField);
    static const TFieldClassInfo BCD = QV_CLASS(TBCDField);
    static const TFieldClassInfo FMTBcd = QV_CLASS(TFMTBCDField);
    static const TFieldClassInfo Date = QV_CLASS(TDateField);
    static const TFieldClassInfo Time = QV_CLASS(TTimeField);
    static const TFieldClassInfo DateTime = QV_CLASS(TDateTimeField);
    static const TFieldClassInfo TimeStamp = QV_CLASS(TSQLTimeStampField);
    // Stringizing the local class would give a name known only to this file, so the entry reports
    // its public base's name and a blob flag of false.
    static const TFieldClassInfo OraTimeStamp = {"TSQLTimeStampField", &MakeOraTimeStamp, false};
    static const TFieldClassInfo Bytes = QV_CLASS(TBytesField);
    static const TFieldClassInfo VarBytes = QV_CLASS(TVarBytesField);
    static const TFieldClassInfo Blob = QV_CLASS(TBlobField);
    static const TFieldClassInfo Memo = QV_CLASS(TMemoField);
    static const TFieldClassInfo WideMemo = QV_CLASS(TWideMemoField);
    static const TFieldClassInfo Graphic = QV_CLASS(TGraphicField);
    static const TFieldClassInfo FmtMemo = QV_CLASS_AS(TMemoField, ftFmtMemo);
    static const TFieldClassInfo OraClob = QV_CLASS_AS(TMemoField, ftOraClob);
    static const TFieldClassInfo ParadoxOle = QV_CLASS_AS(TBlobField, ftParadoxOle);
    static const TFieldClassInfo DBaseOle = QV_CLASS_AS(TBlobField, ftDBaseOle);
    static const TFieldClassInfo TypedBinary = QV_CLASS_AS(TBlobField, ftTypedBinary);
    static const TFieldClassInfo OraBlob = QV_CLASS_AS(TBlobField, ftOraBlob);

    // Types that share a class still get separate entries, so each created field carries the
    // column's own type code rather than the class's default.
    switch (DataType) {
        case ftString: return &String;
        case ftFixedChar: return &FixedChar;
        case ftWideString: return &WideString;
        case ftFixedWideChar: return &FixedWideChar;
        case ftGuid: return &Guid;
        case ftSmallint: return &Smallint;
        case ftInteger: return &Integer;
        case ftWord: return &Word;
        case ftAutoInc: return &AutoInc;
        case ftLargeint: return &Largeint;
        case ftLongWord: return &LongWord;
        case ftShortint: return &Shortint;
        case ftByte: return &Byte;
        case ftBoolean: return &Boolean;
        case ftFloat: return &Float;
        case ftCurrency: return &Currency;
        case ftExtended: return &Extended;
        case ftSingle: return &Single;
        case ftBCD: return &BCD;
        case ftFMTBcd: return &FMTBcd;
        case ftDate: return &Date;
        case ftTime: return &Time;
        case ftDateTime: return &DateTime;
        case ftTimeStamp: return &TimeStamp;
        case ftOraTimeStamp: return &OraTimeStamp;
        case ftBytes: return &Bytes;
        case ftVarBytes: return &VarBytes;
        case ftBlob: return &Blob;
        case ftMemo: return &Memo;
        case ftWideMemo: return &WideMemo;
        case ftGraphic: return &Graphic;
        case ftFmtMemo: return &FmtMemo;
        case ftOraClob: return &OraClob;
        case ftParadoxOle: return &ParadoxOle;
        case ftDBaseOle: return &DBaseOle;
        case ftTypedBinary: return &TypedBinary;
        case ftOraBlob: return &OraBlob;
        // Any type without a case, including those with no field class here, yields nullptr;
        // CreateFieldOfType reports this as an unknown field type.
        default: return nullptr;
    }
}

#undef QV_CLASS
#undef QV_CLASS_AS

}  // namespace

// The public lookup is the same pointer ClassTable returns, and it is nullptr for unlisted types.
const TFieldClassInfo* DefaultFieldClass(TFieldType DataType) { return ClassTable(DataType); }

TField* CreateFieldOfType(TFieldType DataType, Rtl::TComponent* AOwner, const std::string& FieldName) {
    const TFieldClassInfo* Info = DefaultFieldClass(DataType);
    // FieldName is used only in this message, so the error names the column that could not be
    // mapped.
    if (!Info) DatabaseErrorFmt(SUnknownFieldType, {FieldName});
    // Create only builds the field with AOwner; the name passed in is not assigned to the field
    // here.
    return Info->Create(AOwner);
}

}  // namespace Data
