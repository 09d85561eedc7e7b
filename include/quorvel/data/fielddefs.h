// Field definitions: the columns a dataset reports (name, type, size, precision, required,
// attributes, column number), from which its fields are created.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/rtl/object.h>

namespace Rtl {
class TComponent;
}

namespace Data {

class TDataSet;
class TField;
class TFieldDefs;

// One column as the dataset describes it. Owned by its TFieldDefs.
class TFieldDef : public Rtl::TObject {
public:
    TFieldDef(TFieldDefs* AOwner, const std::string& Name, TFieldType DataType, int Size,
              bool Required, int FieldNo);
    std::string ClassName() const override { return "TFieldDef"; }

    TFieldDefs* Collection() const { return FOwner; }
    const std::string& GetName() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    std::string GetDisplayName() const { return FName; }
    TFieldType GetDataType() const { return FDataType; }
    void SetDataType(TFieldType Value) { FDataType = Value; }
    // Characters for text, bytes for byte types, digits after the point for BCD, else 0.
    int GetSize() const { return FSize; }
    void SetSize(int Value) { FSize = Value; }
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int Value) { FPrecision = Value; }
    // Required is the faRequired attribute.
    bool GetRequired() const { return FAttributes.Contains(faRequired); }
    void SetRequired(bool Value);
    TFieldAttributes GetAttributes() const { return FAttributes; }
    void SetAttributes(TFieldAttributes Value) { FAttributes = Value; }
    // 1-based column number.
    int GetFieldNo() const { return FFieldNo; }
    void SetFieldNo(int Value) { FFieldNo = Value; }
    bool GetInternalCalcField() const { return FInternalCalcField; }
    void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }
    // Position in the collection.
    int GetIndex() const;
    int Index() const { return GetIndex(); }

    // Creates the field of this column's type, named after it, with its size, precision,
    // required and read-only attributes and column number, owned by AOwner (nullptr: by the
    // dataset's field list) and bound to the collection's dataset. Raises SUnknownFieldType
    // for a type without field class.
    TField* CreateField(Rtl::TComponent* AOwner);

    void Assign(const TFieldDef& Source);

private:
    TFieldDefs* FOwner;
    std::string FName;
    TFieldType FDataType;
    int FSize;
    int FPrecision = 0;
    TFieldAttributes FAttributes;
    int FFieldNo;
    bool FInternalCalcField = false;
};

// A dataset's column definitions, in column order.
class TFieldDefs : public Rtl::TObject {
public:
    explicit TFieldDefs(TDataSet* ADataSet);
    ~TFieldDefs() override;
    std::string ClassName() const override { return "TFieldDefs"; }

    TDataSet* GetDataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError outside 0..Count()-1.
    TFieldDef* Items(int Index) const;
    TFieldDef* operator[](int Index) const { return Items(Index); }

    // Adds a definition whose FieldNo is its 1-based position. An empty name raises
    // SFieldNameMissing, a name already present SDuplicateFieldName.
    TFieldDef* Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false);
    // Adds a definition with empty name and type ftUnknown, to be filled in by the caller.
    TFieldDef* AddFieldDef();
    // Case-insensitive; -1 / nullptr when absent.
    int IndexOf(const std::string& Name) const;
    TFieldDef* FindDef(const std::string& Name) const;
    // Raises SFieldNotFound (prefixed with the dataset's name) when absent.
    TFieldDef* Find(const std::string& Name) const;
    void Clear();
    void Assign(const TFieldDefs& Source);

    // True once Update has described the dataset; any change of the list made outside Update
    // (Add, Clear, Assign) clears it, and so does the dataset when its statement changes.
    bool GetUpdated() const { return FUpdated; }
    void SetUpdated(bool Value) { FUpdated = Value; }
    // Makes the definitions describe the dataset's columns without fetching rows: unless
    // already Updated, asks the dataset's InitFieldDefs, which describes an open cursor or
    // opens one just for that. A failure leaves Updated false.
    void Update();

private:
    void Changed();
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TFieldDef>> FItems;
    bool FUpdated = false;
    int FUpdating = 0;     // inside Update: the dataset's own changes keep Updated
};

}  // namespace Data
