// Fields: the typed view of one column of a dataset's current record. A field reads and writes
// its value through its dataset (GetFieldData/SetFieldData, blob streams) in the native
// record-buffer format of its type, and converts between that format and the usual C++ types.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/rtl/component.h>
#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>
#include <quorvel/rtl/variant.h>

namespace Rtl {
struct TBcd;  // bcd.h; declared here so that this header does not need it
}

namespace Data {

class TDataSet;
class TFieldDef;
class TFields;
class TField;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

// One column of a dataset. Owned by its owner component (usually the dataset) or, when created
// without owner, by the TFields list it is bound to. Single-threaded, like its dataset.
class TField : public Rtl::TComponent {
public:
    explicit TField(Rtl::TComponent* AOwner);
    // Leaves the dataset's field list. Never throws.
    ~TField() override;
    std::string ClassName() const override { return "TField"; }

    // Whether values of this class live in blob slots: a class-level answer (TBlobField::IsBlob()
    // answers true) and the same answer through an instance.
    static bool IsBlob() { return false; }
    virtual bool IsBlobField() const { return false; }

    // --- binding -------------------------------------------------------------------------
    TDataSet* GetDataSet() const { return FDataSet; }
    // Moves the field into Value's field list (nullptr takes it out). Raises SDataSetOpen when
    // either dataset is open and SDuplicateFieldName when Value has a field of the same name.
    void SetDataSet(TDataSet* Value);
    TFieldType GetDataType() const { return FDataType; }
    // Bytes of the value in a record buffer: NativeDataSize of the type and Size (0 for blob
    // fields, whose values live in blob slots).
    virtual int GetDataSize() const;
    int DataSize() const { return GetDataSize(); }
    // 1-based column number given by the field definition; 0 for calculated and lookup fields.
    int GetFieldNo() const { return FFieldNo; }
    int FieldNo() const { return FFieldNo; }
    // Position in the dataset's field list, -1 when unbound.
    int GetIndex() const;
    int Index() const { return GetIndex(); }
    void SetIndex(int Value);

    // --- properties ----------------------------------------------------------------------
    const std::string& GetFieldName() const { return FFieldName; }
    void SetFieldName(const std::string& Value);
    const std::string& GetDisplayLabel() const { return FDisplayLabel; }
    void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
    // DisplayLabel when set, else FieldName.
    std::string GetDisplayName() const;
    std::string DisplayName() const { return GetDisplayName(); }
    int GetDisplayWidth() const;
    void SetDisplayWidth(int Value) { FDisplayWidth = Value; }
    // Characters for text, bytes for byte fields, digits after the point for BCD fields, 0 for
    // the rest. Raises SDataSetOpen on an open dataset and SInvalidFieldSize for a size the
    // type cannot have.
    int GetSize() const { return FSize; }
    void SetSize(int Value);
    TFieldKind GetFieldKind() const { return FFieldKind; }
    void SetFieldKind(TFieldKind Value);
    bool GetCalculated() const { return FFieldKind == fkCalculated; }
    void SetCalculated(bool Value) { SetFieldKind(Value ? fkCalculated : fkData); }
    bool GetLookup() const { return FFieldKind == fkLookup; }
    void SetLookup(bool Value) { SetFieldKind(Value ? fkLookup : fkData); }
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool GetRequired() const { return FRequired; }
    void SetRequired(bool Value) { FRequired = Value; }
    bool GetVisible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }
    const std::string& GetDefaultExpression() const { return FDefaultExpression; }
    void SetDefaultExpression(const std::string& Value) { FDefaultExpression = Value; }
    const std::string& GetOrigin() const { return FOrigin; }
    void SetOrigin(const std::string& Value) { FOrigin = Value; }
    TProviderFlags GetProviderFlags() const { return FProviderFlags; }
    void SetProviderFlags(TProviderFlags Value) { FProviderFlags = Value; }
    // False for read-only, calculated and lookup fields and for fields without a dataset.
    bool CanModify() const;

    // Lookup fields: the value of LookupResultField of the LookupDataSet record whose
    // LookupKeyFields equal this dataset's KeyFields (names separated by ';').
    const std::string& GetKeyFields() const { return FKeyFields; }
    void SetKeyFields(const std::string& Value) { FKeyFields = Value; }
    TDataSet* GetLookupDataSet() const { return FLookupDataSet; }
    void SetLookupDataSet(TDataSet* Value);
    const std::string& GetLookupKeyFields() const { return FLookupKeyFields; }
    void SetLookupKeyFields(const std::string& Value) { FLookupKeyFields = Value; }
    const std::string& GetLookupResultField() const { return FLookupResultField; }
    void SetLookupResultField(const std::string& Value) { FLookupResultField = Value; }

    // --- events --------------------------------------------------------------------------
    // OnValidate runs before a new value is written (Validate); during it the field reads the
    // value being written. OnChange runs after a value was written (Change).
    void SetOnValidate(TFieldNotifyEvent Handler) { FOnValidate = std::move(Handler); }
    void SetOnChange(TFieldNotifyEvent Handler) { FOnChange = std::move(Handler); }
    const TFieldNotifyEvent& GetOnValidate() const { return FOnValidate; }
    const TFieldNotifyEvent& GetOnChange() const { return FOnChange; }

    // --- native access -------------------------------------------------------------------
    // Copies the value in its native format into Buffer (DataSize() bytes) and answers true, or
    // answers false when the value is null. Buffer may be nullptr to only ask. Raises
    // SDataSetMissing without a dataset.
    bool GetData(void* Buffer) const;
    // Writes DataSize() bytes of native value through the dataset; nullptr sets null.
    void SetData(const void* Buffer);
    // Runs OnValidate for a value about to be written (nullptr = null); the dataset calls it
    // from SetFieldData. An exception from the handler rejects the value.
    void Validate(const void* Buffer);
    // Raises OnChange; the dataset calls it when it reports a field change.
    virtual void Change();

    bool IsNull() const;
    virtual void Clear();

    // --- conversions ---------------------------------------------------------------------
    // A null value reads as "", 0, false, 0.0 or an empty array; AsVariant reads it as Null.
    // A type a field cannot give raises SFieldAccessError; text that does not convert raises
    // Rtl::EConvertError with the platform's message.
    virtual std::string GetAsString() const;
    virtual void SetAsString(const std::string& Value);
    virtual std::int32_t GetAsInteger() const;
    virtual void SetAsInteger(std::int32_t Value);
    virtual std::int64_t GetAsLargeInt() const;
    virtual void SetAsLargeInt(std::int64_t Value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloat(double Value);
    virtual Rtl::Currency GetAsCurrency() const;
    virtual void SetAsCurrency(Rtl::Currency Value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBoolean(bool Value);
    virtual Rtl::TDateTime GetAsDateTime() const;
    virtual void SetAsDateTime(Rtl::TDateTime Value);
    virtual Rtl::TSQLTimeStamp GetAsSQLTimeStamp() const;
    virtual void SetAsSQLTimeStamp(const Rtl::TSQLTimeStamp& Value);
    virtual Rtl::TBcd GetAsBCD() const;
    virtual void SetAsBCD(const Rtl::TBcd& Value);
    virtual Rtl::TBytes GetAsBytes() const;
    virtual void SetAsBytes(const Rtl::TBytes& Value);
    // Null or unassigned clears the field.
    virtual Rtl::Variant GetAsVariant() const;
    virtual void SetAsVariant(const Rtl::Variant& Value);
    Rtl::Variant GetValue() const { return GetAsVariant(); }
    void SetValue(const Rtl::Variant& Value) { SetAsVariant(Value); }

    // The value before the current edit (the dataset's dsOldValue state) and the value being
    // written (dsNewValue). Raise SDataSetMissing without a dataset.
    Rtl::Variant GetOldValue() const;
    Rtl::Variant GetNewValue() const;
    void SetNewValue(const Rtl::Variant& Value);

    // Copies Source's value (null included) into this field.
    void Assign(const TField& Source);

protected:
    // Descendants fix their type and default size in their constructors.
    void SetDataType(TFieldType Value) { FDataType = Value; }
    void SetSizeInternal(int Value) { FSize = Value; }
    // Raises SInvalidFieldSize when this class cannot have Value as its Size.
    virtual void CheckTypeSize(int Value) const;
    // Raises SFieldAccessError naming TypeName ("Integer", "Boolean", ...).
    [[noreturn]] void AccessError(const char* TypeName) const;
    // Raises SDataSetOpen when the field is bound to an open dataset.
    void CheckInactive() const;
    // Reads the native value into a fresh buffer of DataSize() bytes; empty when null.
    TValueBuffer ReadBuffer() const;

    void Notification(Rtl::TComponent* AComponent, Rtl::TOperation Operation) override;

private:
    friend class TFieldDef;
    friend class TFields;
    friend class TDataSet;   // BindFields gives persistent fields their column numbers

    TDataSet* FDataSet = nullptr;
    TFields* FFields = nullptr;           // the list of FDataSet that holds this field
    TFieldType FDataType = ftUnknown;
    std::string FFieldName;
    std::string FDisplayLabel;
    int FDisplayWidth = 0;                // 0 = the type's default
    int FSize = 0;
    int FFieldNo = 0;
    TFieldKind FFieldKind = fkData;
    bool FReadOnly = false;
    bool FRequired = false;
    bool FVisible = true;
    std::string FDefaultExpression;
    std::string FOrigin;
    TProviderFlags FProviderFlags{pfInUpdate, pfInWhere};
    std::string FKeyFields;
    TDataSet* FLookupDataSet = nullptr;
    std::string FLookupKeyFields;
    std::string FLookupResultField;
    TFieldNotifyEvent FOnValidate;
    TFieldNotifyEvent FOnChange;
    const void* FValueBuffer = nullptr;   // the value being validated
    bool FValidating = false;
};

// ftString and ftFixedChar: UTF-8 bytes, Size counts bytes, DataSize Size + 1 (a zero byte
// after the text). Text longer than Size is cut at the last whole character that fits.
class TStringField : public TField {
public:
    explicit TStringField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TStringField"; }
    bool GetFixedChar() const { return GetDataType() == ftFixedChar; }
    void SetFixedChar(bool Value);

    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    std::int32_t GetAsInteger() const override;
    void SetAsInteger(std::int32_t Value) override;
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeInt(std::int64_t Value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double Value) override;
    bool GetAsBoolean() const override;
    void SetAsBoolean(bool Value) override;
    Rtl::TDateTime GetAsDateTime() const override;
    void SetAsDateTime(Rtl::TDateTime Value) override;
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;

protected:
    void CheckTypeSize(int Value) const override;
};

// ftWideString and ftFixedWideChar: UTF-16LE code units, Size counts units, DataSize
// (Size + 1) * 2 (a zero unit after the text).
class TWideStringField : public TStringField {
public:
    explicit TWideStringField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TWideStringField"; }
    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
};

// ftGuid: the braced upper-case text form, 38 characters and a zero byte.
class TGuidField : public TStringField {
public:
    explicit TGuidField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TGuidField"; }

protected:
    void CheckTypeSize(int Value) const override;
};

// Common ancestor of the numeric fields.
class TNumericField : public TField {
public:
    using TField::TField;
    std::string ClassName() const override { return "TNumericField"; }
};

// The integer fields share one implementation over the native integer layouts; MinValue and
// MaxValue (both 0 = no limit beyond the type's own) restrict what may be written.
class TIntegralField : public TNumericField {
public:
    using TNumericField::TNumericField;
    std::string ClassName() const override { return "TIntegralField"; }
    std::int64_t GetMinValue() const { return FMinValue; }
    void SetMinValue(std::int64_t Value) { FMinValue = Value; }
    std::int64_t GetMaxValue() const { return FMaxValue; }
    void SetMaxValue(std::int64_t Value) { FMaxValue = Value; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    std::int32_t GetAsInteger() const override;
    void SetAsInteger(std::int32_t Value) override;
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeInt(std::int64_t Value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double Value) override;
    Rtl::Currency GetAsCurrency() const override;
    void SetAsCurrency(Rtl::Currency Value) override;
    Rtl::TBcd GetAsBCD() const override;
    void SetAsBCD(const Rtl::TBcd& Value) override;
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;

private:
    bool GetValue64(std::int64_t& Value) const;
    std::int64_t FMinValue = 0;
    std::int64_t FMaxValue = 0;
};

class TIntegerField : public TIntegralField {            // ftInteger, int32
public:
    explicit TIntegerField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TIntegerField"; }
};
class TSmallintField : public TIntegerField {            // ftSmallint, int16
public:
    explicit TSmallintField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TSmallintField"; }
};
class TShortintField : public TIntegerField {            // ftShortint, int8
public:
    explicit TShortintField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TShortintField"; }
};
class TByteField : public TIntegerField {                // ftByte, uint8
public:
    explicit TByteField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TByteField"; }
};
class TWordField : public TIntegerField {                // ftWord, uint16
public:
    explicit TWordField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TWordField"; }
};
class TAutoIncField : public TIntegerField {             // ftAutoInc, int32
public:
    explicit TAutoIncField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TAutoIncField"; }
};
class TLongWordField : public TIntegralField {           // ftLongWord, uint32
public:
    explicit TLongWordField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TLongWordField"; }
};
class TLargeintField : public TIntegralField {           // ftLargeint, int64
public:
    explicit TLargeintField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TLargeintField"; }
};

// ftFloat and ftCurrency (IEEE double; a currency value is a double, not scaled), ftExtended
// (kept as an 8-byte double in this build) and ftSingle (IEEE single). MinValue and MaxValue
// (both 0 = no limit) restrict what may be written.
class TFloatField : public TNumericField {
public:
    explicit TFloatField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TFloatField"; }
    bool GetCurrency() const { return GetDataType() == ftCurrency; }
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int Value) { FPrecision = Value; }
    double GetMinValue() const { return FMinValue; }
    void SetMinValue(double Value) { FMinValue = Value; }
    double GetMaxValue() const { return FMaxValue; }
    void SetMaxValue(double Value) { FMaxValue = Value; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    std::int32_t GetAsInteger() const override;
    void SetAsInteger(std::int32_t Value) override;
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeInt(std::int64_t Value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double Value) override;
    Rtl::Currency GetAsCurrency() const override;
    void SetAsCurrency(Rtl::Currency Value) override;
    Rtl::TBcd GetAsBCD() const override;
    void SetAsBCD(const Rtl::TBcd& Value) override;
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;

private:
    bool GetDouble(double& Value) const;
    int FPrecision = 15;
    double FMinValue = 0;
    double FMaxValue = 0;
};

class TCurrencyField : public TFloatField {              // ftCurrency
public:
    explicit TCurrencyField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TCurrencyField"; }
};
class TExtendedField : public TFloatField {              // ftExtended, 8-byte double here
public:
    explicit TExtendedField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TExtendedField"; }
};
class TSingleField : public TFloatField {                // ftSingle, 4-byte float
public:
    explicit TSingleField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TSingleField"; }
};

// ftBoolean: 16-bit, 0 false, any other value true; true is written as -1 (FF FF), the
// platform's 16-bit true. Text is "True"/"False" (a case-insensitive prefix of either is
// accepted when set; anything else raises SInvalidBoolValue).
class TBooleanField : public TField {
public:
    explicit TBooleanField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TBooleanField"; }
    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    bool GetAsBoolean() const override;
    void SetAsBoolean(bool Value) override;
    std::int32_t GetAsInteger() const override;
    void SetAsInteger(std::int32_t Value) override;
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;
};

// ftDateTime: double = day number (1 = 0001-01-01) * 86400000 + milliseconds since midnight.
// Its descendants keep ftDate (int32 day number) and ftTime (int32 milliseconds).
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TDateTimeField"; }
    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double Value) override;
    Rtl::TDateTime GetAsDateTime() const override;
    void SetAsDateTime(Rtl::TDateTime Value) override;
    Rtl::TSQLTimeStamp GetAsSQLTimeStamp() const override;
    void SetAsSQLTimeStamp(const Rtl::TSQLTimeStamp& Value) override;
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;

private:
    bool GetDateTime(Rtl::TDateTime& Value) const;
};

class TDateField : public TDateTimeField {               // ftDate
public:
    explicit TDateField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TDateField"; }
};
class TTimeField : public TDateTimeField {               // ftTime
public:
    explicit TTimeField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TTimeField"; }
};

// ftTimeStamp (and ftOraTimeStamp): the 16-byte Rtl::TSQLTimeStamp.
class TSQLTimeStampField : public TField {
public:
    explicit TSQLTimeStampField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TSQLTimeStampField"; }
    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double Value) override;
    Rtl::TDateTime GetAsDateTime() const override;
    void SetAsDateTime(Rtl::TDateTime Value) override;
    Rtl::TSQLTimeStamp GetAsSQLTimeStamp() const override;
    void SetAsSQLTimeStamp(const Rtl::TSQLTimeStamp& Value) override;
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;

private:
    bool GetTimeStamp(Rtl::TSQLTimeStamp& Value) const;
};

// ftBCD and ftFMTBcd share the 34-byte Rtl::TBcd buffer. Size is the digits after the point,
// Precision the digits in all. TBCDField's value is a Currency (four decimals), as the
// platform's, stored with the field's scale; TFMTBCDField keeps every digit, and its variant
// form is the exact decimal text (this build's Variant has no BCD type). With a Precision
// above 0, written values are rounded (half to even) to Size decimals and a value needing more
// than Precision digits raises SFieldOutOfRange.
class TBCDField : public TNumericField {
public:
    explicit TBCDField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TBCDField"; }
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int Value) { FPrecision = Value; }

    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    std::int32_t GetAsInteger() const override;
    void SetAsInteger(std::int32_t Value) override;
    std::int64_t GetAsLargeInt() const override;
    void SetAsLargeInt(std::int64_t Value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double Value) override;
    Rtl::Currency GetAsCurrency() const override;
    void SetAsCurrency(Rtl::Currency Value) override;
    Rtl::TBcd GetAsBCD() const override;
    void SetAsBCD(const Rtl::TBcd& Value) override;
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;

protected:
    void CheckTypeSize(int Value) const override;
    bool GetBcd(Rtl::TBcd& Value) const;

private:
    int FPrecision = 0;
};

class TFMTBCDField : public TBCDField {
public:
    explicit TFMTBCDField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TFMTBCDField"; }
    void SetAsString(const std::string& Value) override;
    void SetAsFloat(double Value) override;
    Rtl::Variant GetAsVariant() const override;
};

// ftBytes: Size bytes. Its descendant TVarBytesField (ftVarBytes) keeps a uint16 count of the
// used bytes followed by Size bytes.
class TBytesField : public TField {
public:
    explicit TBytesField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TBytesField"; }
    // The bytes as 8-bit text.
    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    Rtl::TBytes GetAsBytes() const override;
    // More bytes than Size raise SInvalidVarByteArray; ftBytes pads shorter values with zeros.
    void SetAsBytes(const Rtl::TBytes& Value) override;
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;

protected:
    void CheckTypeSize(int Value) const override;
};

class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TVarBytesField"; }
};

// Blob fields (ftBlob and the other binary blob types): the value lives in the record's blob
// slot and is read and written through the dataset's blob stream. An empty value is null.
class TBlobField : public TField {
public:
    explicit TBlobField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TBlobField"; }
    static bool IsBlob() { return true; }
    bool IsBlobField() const override { return true; }

    // One of the blob types; the field's DataType.
    TFieldType GetBlobType() const { return GetDataType(); }
    void SetBlobType(TFieldType Value);
    // Set when a blob stream wrote the value since the record was loaded.
    bool GetModified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }
    // Byte length of the current value.
    std::int64_t BlobSize() const;

    void LoadFromStream(Rtl::TStream& Stream);
    void SaveToStream(Rtl::TStream& Stream) const;
    // Writes an empty value.
    void Clear() override;

    // The stored bytes as 8-bit text (a memo's UTF-8 text).
    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
    Rtl::TBytes GetAsBytes() const override;
    void SetAsBytes(const Rtl::TBytes& Value) override;
    // Bytes for binary blobs, text for memos; Null when empty.
    Rtl::Variant GetAsVariant() const override;
    void SetAsVariant(const Rtl::Variant& Value) override;

protected:
    void CheckTypeSize(int Value) const override;
    Rtl::TBytes ReadBlob() const;
    void WriteBlob(const void* Data, std::size_t Count);

private:
    bool FModified = false;
};

// ftMemo (also ftFmtMemo, ftOraClob): 8-bit text, which is UTF-8 in this build.
class TMemoField : public TBlobField {
public:
    explicit TMemoField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TMemoField"; }
};

// ftWideMemo: UTF-16LE text in the blob; AsString converts to and from UTF-8.
class TWideMemoField : public TBlobField {
public:
    explicit TWideMemoField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TWideMemoField"; }
    std::string GetAsString() const override;
    void SetAsString(const std::string& Value) override;
};

class TGraphicField : public TBlobField {                // ftGraphic
public:
    explicit TGraphicField(Rtl::TComponent* AOwner);
    std::string ClassName() const override { return "TGraphicField"; }
};

// The field classes by type: what a field definition creates for a column.
struct TFieldClassInfo {
    const char* ClassName;
    TField* (*Create)(Rtl::TComponent* AOwner);
    bool IsBlob;   // the class-level IsBlob answer
};
// The class for DataType, or nullptr for a type without a field class in this build.
const TFieldClassInfo* DefaultFieldClass(TFieldType DataType);
// Creates the field class of DataType owned by AOwner (or by the dataset it will be bound to
// when AOwner is nullptr); raises SUnknownFieldType naming FieldName for a type without class.
TField* CreateFieldOfType(TFieldType DataType, Rtl::TComponent* AOwner,
                          const std::string& FieldName = std::string());

// A dataset's list of fields, in field order. The list deletes the fields it holds when it is
// cleared or destroyed; a field deleted by its owner leaves the list by itself.
class TFields : public Rtl::TObject {
public:
    explicit TFields(TDataSet* ADataSet);
    ~TFields() override;
    std::string ClassName() const override { return "TFields"; }

    TDataSet* GetDataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FList.size()); }
    // Raises EListError (SFieldIndexError) outside 0..Count()-1.
    TField* GetField(int Index) const;
    TField* operator[](int Index) const { return GetField(Index); }
    // Case-insensitive; nullptr when absent.
    TField* FindField(const std::string& FieldName) const;
    // Raises EDatabaseError "Field 'X' not found" (prefixed with the dataset's name).
    TField* FieldByName(const std::string& FieldName) const;
    // The field with that FieldNo, or nullptr.
    TField* FieldByNumber(int FieldNo) const;
    int IndexOf(const TField* Field) const;

    // Adds Field (which must not be in another list) at the end and binds it to the dataset.
    void Add(TField* Field);
    // Takes Field out of the list without deleting it.
    void Remove(TField* Field);
    // Deletes every field of the list, last first.
    void Clear();
    // Moves Field to position Value (clamped to the list).
    void SetFieldIndex(TField* Field, int Value);
    // Raises SDuplicateFieldName when a field of that name is in the list, SFieldNameMissing
    // for an empty name.
    void CheckFieldName(const std::string& FieldName) const;

    // Raised after every change of the list (add, remove, move, clear).
    void SetOnChange(Rtl::TNotifyEvent Handler) { FOnChange = std::move(Handler); }

    std::vector<TField*>::const_iterator begin() const { return FList.begin(); }
    std::vector<TField*>::const_iterator end() const { return FList.end(); }

private:
    void Changed();
    TDataSet* FDataSet;
    std::vector<TField*> FList;
    Rtl::TNotifyEvent FOnChange;
};

}  // namespace Data
