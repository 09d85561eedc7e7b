// Statement parameters: a named, typed value with its direction, and the ordered list of them
// that a dataset or a statement carries. A parameter gives its value in the native
// record-buffer layout of its type (GetDataSize/GetData), which is how it goes on the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/object.h>
#include <quorvel/rtl/types.h>
#include <quorvel/rtl/variant.h>

namespace Rtl {
class TComponent;
struct TBcd;  // bcd.h
}

namespace Data {

class TField;
class TParams;

// One parameter. Owned by its TParams (or by its creator when made without a collection).
class TParam : public Rtl::TObject {
public:
    explicit TParam(TParams* ACollection = nullptr, TParamType AParamType = ptUnknown);
    std::string ClassName() const override { return "TParam"; }

    TParams* Collection() const { return FCollection; }
    const std::string& GetName() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    TFieldType GetDataType() const { return FDataType; }
    // Changes the type only; the value is converted when it is read in that type.
    void SetDataType(TFieldType Value) { FDataType = Value; }
    TParamType GetParamType() const { return FParamType; }
    void SetParamType(TParamType Value) { FParamType = Value; }
    // Set when a value was assigned (Null included); Clear resets it.
    bool GetBound() const { return FBound; }
    void SetBound(bool Value) { FBound = Value; }
    int GetSize() const { return FSize; }
    void SetSize(int Value) { FSize = Value; }
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int Value) { FPrecision = Value; }
    int GetNumericScale() const { return FNumericScale; }
    void SetNumericScale(int Value) { FNumericScale = Value; }
    int Index() const;

    // The value as a Variant; unassigned and Null both count as null. Setting a value marks the
    // parameter bound and, while the type is ftUnknown, takes the type from the variant.
    const Rtl::Variant& GetValue() const { return FData; }
    void SetValue(const Rtl::Variant& Value);
    bool IsNull() const { return FData.IsClear(); }
    // Makes the value unassigned (null); type and bound state are kept.
    void Clear();

    // Setters that fix the type as their name says.
    void SetAsString(const std::string& Value);        // ftString
    void SetAsWideString(const std::string& Value);    // ftWideString (UTF-8 in, UTF-16 on use)
    void SetAsMemo(const std::string& Value);          // ftMemo
    void SetAsWideMemo(const std::string& Value);      // ftWideMemo
    void SetAsBlob(const Rtl::TBytes& Value);          // ftBlob
    void SetAsBytes(const Rtl::TBytes& Value);         // ftVarBytes unless already a byte/blob type
    void SetAsInteger(std::int32_t Value);             // ftInteger
    void SetAsSmallInt(std::int32_t Value);            // ftSmallint
    void SetAsWord(std::int32_t Value);                // ftWord
    void SetAsShortInt(std::int32_t Value);            // ftShortint
    void SetAsByte(std::int32_t Value);                // ftByte
    void SetAsLongWord(std::uint32_t Value);           // ftLongWord
    void SetAsLargeInt(std::int64_t Value);            // ftLargeint
    void SetAsBoolean(bool Value);                     // ftBoolean
    void SetAsFloat(double Value);                     // ftFloat
    void SetAsSingle(float Value);                     // ftSingle
    void SetAsCurrency(Rtl::Currency Value);           // ftCurrency
    void SetAsCurrency(double Value);                  // ftCurrency, rounded to 1/10000
    void SetAsBCD(Rtl::Currency Value);                // ftBCD
    void SetAsFMTBCD(const Rtl::TBcd& Value);          // ftFMTBcd (kept as exact decimal text)
    void SetAsDate(Rtl::TDateTime Value);              // ftDate
    void SetAsTime(Rtl::TDateTime Value);              // ftTime
    void SetAsDateTime(Rtl::TDateTime Value);          // ftDateTime
    void SetAsSQLTimeStamp(const Rtl::TSQLTimeStamp& Value);  // ftTimeStamp

    // Getters convert the value (Variant rules; a null value reads as "", 0, false).
    std::string GetAsString() const;
    std::int32_t GetAsInteger() const;
    std::int64_t GetAsLargeInt() const;
    bool GetAsBoolean() const;
    double GetAsFloat() const;
    Rtl::Currency GetAsCurrency() const;
    Rtl::TDateTime GetAsDateTime() const;
    Rtl::TSQLTimeStamp GetAsSQLTimeStamp() const;
    Rtl::TBcd GetAsFMTBCD() const;
    Rtl::TBytes GetAsBytes() const;

    // Bytes of the value in the native layout of DataType, as a field of that type holds it:
    // text types count their terminator (UTF-8 bytes + 1; UTF-16 units + 1, times 2), byte and
    // blob types their bytes (+2 for ftVarBytes' uint16 count), fixed types their fixed size.
    // A null value counts as the empty or zero value of its type (a null ftInteger still has
    // 4 bytes). 0 for ftUnknown and for types without a native layout.
    int GetDataSize() const;
    // Writes GetDataSize() bytes of the value in its native layout into Buffer (zeros for the
    // null value of a fixed-size type). Raises Rtl::EVariantError/EConvertError when the value
    // cannot become DataType and EDatabaseError when it is outside the type's range.
    void GetData(void* Buffer) const;
    // Sets the value from Size bytes of native layout of DataType (the inverse of GetData);
    // nullptr sets Null. Raises EDatabaseError when Size is shorter than the layout needs.
    void SetData(const void* Buffer, int Size);

    // Takes Field's type, size and value (Null when the field is null) and its name; bound.
    void AssignField(const TField* Field);
    // Takes Field's type and size and the given value (Null and unassigned give a null value);
    // the parameter keeps its name; bound.
    void AssignFieldValue(const TField* Field, const Rtl::Variant& Value);
    // Copies everything but the collection.
    void Assign(const TParam& Source);

private:
    friend class TParams;
    TParams* FCollection;
    std::string FName;
    TFieldType FDataType = ftUnknown;
    TParamType FParamType;
    Rtl::Variant FData;
    bool FBound = false;
    int FSize = 0;
    int FPrecision = 0;
    int FNumericScale = 0;
};

// An ordered list of parameters; names compare case-insensitively and may repeat (the first
// one wins in lookups).
class TParams : public Rtl::TObject {
public:
    // Owner (a dataset, say) names the list in error messages; it does not own the list.
    explicit TParams(Rtl::TComponent* AOwner = nullptr);
    ~TParams() override;
    std::string ClassName() const override { return "TParams"; }

    Rtl::TComponent* GetOwner() const { return FOwner; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError outside 0..Count()-1.
    TParam* Items(int Index) const;
    TParam* operator[](int Index) const { return Items(Index); }
    int IndexOf(const TParam* Param) const;

    // nullptr when absent.
    TParam* FindParam(const std::string& Name) const;
    // Raises EDatabaseError "Parameter 'X' not found" (prefixed with the owner's name).
    TParam* ParamByName(const std::string& Name) const;

    TParam* CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType);
    // Takes ownership of Param and appends it.
    TParam* AddParam(std::unique_ptr<TParam> Param);
    // Takes Param out of the list and hands it to the caller.
    std::unique_ptr<TParam> RemoveParam(TParam* Param);
    void Clear();

    // Replaces the list by copies of Source's parameters.
    void Assign(const TParams& Source);
    // For each parameter of Source, copies it (Assign) into every parameter here of the same
    // name, so that a name used twice in a statement gets its value in both places.
    void AssignValues(const TParams& Source);
    // Same count, and pairwise the same name, type and value.
    bool IsEqual(const TParams& Other) const;

    std::vector<std::unique_ptr<TParam>>::const_iterator begin() const { return FItems.begin(); }
    std::vector<std::unique_ptr<TParam>>::const_iterator end() const { return FItems.end(); }

private:
    Rtl::TComponent* FOwner;
    std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace Data
