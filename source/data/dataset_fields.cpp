// TDataSet: field definitions, creating/binding/destroying fields, field access by name, and
// calculated and lookup fields.
#include <quorvel/data/dataset.h>

#include <algorithm>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/sysutils.h>

#include "dataset_internal.h"

namespace Data {

namespace Detail {

// Names are split on ';', trimmed, and empty pieces are dropped. "A; B;;C" gives A, B, C. The loop
// runs while Start <= size so that the last piece is read. An empty string gives an empty list.
std::vector<std::string> SplitFieldNames(const std::string& FieldNames)
{
    std::vector<std::string> Result;
    std::size_t Start = 0;
    while (Start <= FieldNames.size()) {
        std::size_t End = FieldNames.find(';', Start);
        if (End == std::string::npos) End = FieldNames.size();
        std::string Name = Rtl::Trim(std::string_view(FieldNames).substr(Start, End - Start));
        if (!Name.empty()) Result.push_back(std::move(Name));
        Start = End + 1;
    }
    return Result;
}

}  // namespace Detail

namespace {

// Types a persistent field may have for a column of another type: the pairs that share one
// record-buffer format.
bool CompatibleTypes(TFieldType FieldType, TFieldType DefType)
{
    // The check is symmetric, and any two blob types match each other.
    if (FieldType == DefType) return true;
    auto Pair = [&](TFieldType A, TFieldType B) {
        return (FieldType == A && DefType == B) || (FieldType == B && DefType == A);
    };
    return Pair(ftString, ftFixedChar) || Pair(ftWideString, ftFixedWideChar) || Pair(ftInteger, ftAutoInc) ||
           Pair(ftBCD, ftFMTBcd) || Pair(ftTimeStamp, ftOraTimeStamp) || Pair(ftFloat, ftCurrency) ||
           (IsBlobType(FieldType) && IsBlobType(DefType));
}

}  // namespace

// --- field access ------------------------------------------------------------------------------

int TDataSet::FieldCount() const { return FFields->Count(); }

TField* TDataSet::FindField(const std::string& FieldName) const { return FFields->FindField(FieldName); }

// A missing name raises an error instead of returning null.
TField* TDataSet::FieldByName(const std::string& FieldName) const
{
    TField* Field = FindField(FieldName);
    if (!Field) DatabaseErrorFmt(SFieldNotFound, {FieldName}, const_cast<TDataSet*>(this));
    return Field;
}

// List is appended to, not cleared. A missing name raises only after the earlier names have been
// added.
void TDataSet::GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const
{
    for (const std::string& Name : Detail::SplitFieldNames(FieldNames)) List.push_back(FieldByName(Name));
}

void TDataSet::GetFieldNames(std::vector<std::string>& List) const
{
    List.clear();
    for (TField* Field : *FFields) List.push_back(Field->GetFieldName());
}

Rtl::Variant TDataSet::GetFieldValue(const std::string& FieldName) const
{
    // A single name gives the field's own value. Several names give an array with the values in
    // the order listed.
    if (FieldName.find(';') == std::string::npos) return FieldByName(FieldName)->GetAsVariant();
    std::vector<TField*> List;
    GetFieldList(List, FieldName);
    std::vector<Rtl::Variant> Values;
    Values.reserve(List.size());
    for (TField* Field : List) Values.push_back(Field->GetAsVariant());
    return Rtl::VarArrayOf(std::move(Values));
}

void TDataSet::SetFieldValue(const std::string& FieldName, const Rtl::Variant& Value)
{
    if (FieldName.find(';') == std::string::npos) {
        FieldByName(FieldName)->SetAsVariant(Value);
        return;
    }
    std::vector<TField*> List;
    GetFieldList(List, FieldName);
    // Value is taken as an array. Missing entries set their fields to Null and extra entries are
    // ignored. "A;B;C" with two values leaves C null.
    const std::vector<Rtl::Variant>& Values = Value.ToArray();
    for (std::size_t I = 0; I < List.size(); ++I)
        List[I]->SetAsVariant(I < Values.size() ? Values[I] : Rtl::Variant::Null());
}

// Defaults: no field data can be read or written, and no blob stream is given.
bool TDataSet::GetFieldData(TField*, void*) { return false; }
void TDataSet::SetFieldData(TField*, const void*) {}

std::unique_ptr<Rtl::TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

// --- creating and binding fields ---------------------------------------------------------------

void TDataSet::CreateFields()
{
    for (int I = 0; I < FFieldDefs->Count(); ++I) {
        TFieldDef* Def = FFieldDefs->Items(I);
        // Definitions of unknown type are skipped, and so are names that already have a field.
        // Only the fields created here go into FAutoFields, so only they are deleted by
        // DestroyFields.
        if (Def->GetDataType() == ftUnknown || FindField(Def->GetName())) continue;
        FAutoFields.push_back(Def->CreateField(nullptr));
    }
}

bool TDataSet::FieldIsAutoCreated(const TField* Field) const
{
    return std::find(FAutoFields.begin(), FAutoFields.end(), Field) != FAutoFields.end();
}

void TDataSet::DestroyFields()
{
    // A field the application deleted itself has already left the list; only the ones still
    // in it are ours to delete.
    std::vector<TField*> Auto;
    Auto.swap(FAutoFields);
    // Fields are deleted in reverse order of creation.
    for (auto It = Auto.rbegin(); It != Auto.rend(); ++It) {
        if (FFields->IndexOf(*It) < 0) continue;
        // Nested data sets tied to this field lose their pointer to it before it is deleted.
        for (TDataSet* Nested : FNestedDataSets)
            if (Nested->FDataSetField == *It) Nested->FDataSetField = nullptr;
        delete *It;
    }
}

void TDataSet::BindFields(bool Binding)
{
    FCalcFieldsSize = 0;
    for (TField* Field : *FFields) {
        // Unbinding clears the field number only on fields that were not created automatically.
        if (!Binding) {
            if (!FieldIsAutoCreated(Field)) Field->FFieldNo = 0;
            continue;
        }
        const TFieldKind Kind = Field->GetFieldKind();
        // Calculated and lookup fields have no column. Each one reserves its data size, at least
        // one byte, in the calculated area: sizes 8 and 0 add up to 9. A lookup field needs its
        // data set, key fields, lookup keys and result field.
        if (Kind == fkCalculated || Kind == fkLookup) {
            if (Kind == fkLookup &&
                (!Field->GetLookupDataSet() || Field->GetKeyFields().empty() ||
                 Field->GetLookupKeyFields().empty() || Field->GetLookupResultField().empty()))
                DatabaseErrorFmt(SLookupInfoError, {Field->GetDisplayName()}, this);
            Field->FFieldNo = 0;
            FCalcFieldsSize += std::max(Field->GetDataSize(), 1);
            continue;
        }
        // A data field must match a definition by name and have a compatible type, and it takes
        // that definition's field number.
        TFieldDef* Def = FFieldDefs->FindDef(Field->GetFieldName());
        if (!Def) DatabaseErrorFmt(SFieldNotFound, {Field->GetDisplayName()}, this);
        if (!CompatibleTypes(Field->GetDataType(), Def->GetDataType()))
            DatabaseErrorFmt(SFieldTypeMismatch,
                             {Field->GetDisplayName(), FieldTypeName(Field->GetDataType()),
                              FieldTypeName(Def->GetDataType())},
                             this);
        Field->FFieldNo = Def->GetFieldNo();
    }
}

void TDataSet::InitFieldDefsFromFields()
{
    // The definitions are rebuilt from the data fields only. Field numbers start at 1 in the order
    // the fields are added, so the third data field gets 3.
    FFieldDefs->Clear();
    for (TField* Field : *FFields) {
        if (Field->GetFieldKind() != fkData) continue;
        TFieldDef* Def = FFieldDefs->AddFieldDef();
        Def->SetName(Field->GetFieldName());
        Def->SetDataType(Field->GetDataType());
        Def->SetSize(Field->GetSize());
        Def->SetRequired(Field->GetRequired());
        if (Field->GetReadOnly()) Def->SetAttributes(Def->GetAttributes() + faReadonly);
        if (auto* Bcd = dynamic_cast<TBCDField*>(Field)) Def->SetPrecision(Bcd->GetPrecision());
        if (auto* Float = dynamic_cast<TFloatField*>(Field)) Def->SetPrecision(Float->GetPrecision());
        Def->SetFieldNo(FFieldDefs->Count());
    }
}

// --- calculated and lookup fields --------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer)
{
    // A size of 0 after BindFields means there are no calculated or lookup fields, so nothing is
    // done. The saved state is restored even if calculating throws.
    if (FCalcFieldsSize == 0) return;
    const TDataSetState Saved = FState;
    FState = dsCalcFields;
    Detail::TryFinally([&] { CalculateFields(Buffer); }, [&] { FState = Saved; });
}

void TDataSet::CalculateFields(TRecordBuffer Buffer)
{
    // In dsInternalCalc the calculated values are not cleared and lookups are skipped, so only
    // OnCalcFields runs.
    FCalcBuffer = Buffer;
    if (FState != dsInternalCalc) {
        ClearCalcFields(Buffer);
        for (TField* Field : *FFields)
            if (Field->GetFieldKind() == fkLookup) CalcLookupValue(Field);
    }
    DoOnCalcFields();
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::CalcLookupValue(TField* Field)
{
    TDataSet* LookupDataSet = Field->GetLookupDataSet();
    // With no lookup data set, or an inactive one, the field keeps its cleared value. Key values
    // come from this data set's key fields, an array when there are several, and are looked up in
    // the lookup data set's key fields.
    if (!LookupDataSet || !LookupDataSet->GetActive()) return;
    Field->SetAsVariant(LookupDataSet->Lookup(Field->GetLookupKeyFields(), GetFieldValue(Field->GetKeyFields()),
                                              Field->GetLookupResultField()));
}

}  // namespace Data
