/*
 * Keeps a dataset's field definitions and turns each one into a field object. TFieldDefs owns its
 * TFieldDef items and rejects empty names and names already present, ignoring case. Add numbers
 * each new definition by its 1-based position. CreateField picks the field class for the
 * definition's type and copies the name, size, precision, flags and number onto the new field. Any
 * change made outside Update marks the list stale, and Update then has the dataset rebuild it once
 * through InitFieldDefs.
 */
#include <quorvel/data/fielddefs.h>

#include <quorvel/data/dataset.h>
#include <quorvel/data/dberrors.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/sysutils.h>

namespace Data {

namespace {

// The types whose definition's Size becomes the field's Size; the rest have a fixed size.
bool TypeHasSize(TFieldType DataType) {
    switch (DataType) {
        case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftBytes:
        case ftVarBytes: case ftBCD: case ftFMTBcd:
            return true;
        default:
            return IsBlobType(DataType);
    }
}

}  // namespace

// The required flag lives in FAttributes rather than in a separate member, so Assign copies it
// along with the other attributes.
TFieldDef::TFieldDef(TFieldDefs* AOwner, const std::string& Name, TFieldType DataType, int Size,
                     bool Required, int FieldNo)
    : FOwner(AOwner), FName(Name), FDataType(DataType), FSize(Size), FFieldNo(FieldNo) {
    SetRequired(Required);
}

void TFieldDef::SetRequired(bool Value) {
    if (Value)
        FAttributes.Include(faRequired);
    else
        FAttributes.Exclude(faRequired);
}

// Searches the owner by identity; the result is -1 when the definition is detached or no longer in
// its owner.
int TFieldDef::GetIndex() const {
    if (!FOwner) return -1;
    for (int I = 0; I < FOwner->Count(); ++I)
        if (FOwner->Items(I) == this) return I;
    return -1;
}

// When the type has no field class, DatabaseErrorFmt raises before Info is used. SetDataSet runs
// last so that its name check sees the final name. If any step throws, including SetDataSet on an
// open dataset, the new field is deleted and never half-built.
TField* TFieldDef::CreateField(Rtl::TComponent* AOwner) {
    TDataSet* DataSet = FOwner ? FOwner->GetDataSet() : nullptr;
    const TFieldClassInfo* Info = DefaultFieldClass(FDataType);
    if (!Info) DatabaseErrorFmt(SUnknownFieldType, {FName}, DataSet);
    TField* Field = Info->Create(AOwner);
    try {
        Field->SetFieldName(FName);
        // Only sized types pass FSize on, because the base field's CheckTypeSize rejects any
        // nonzero size.
        if (TypeHasSize(FDataType)) Field->SetSize(FSize);
        if (auto* Bcd = dynamic_cast<TBCDField*>(Field)) Bcd->SetPrecision(FPrecision);
        Field->SetRequired(GetRequired());
        Field->SetReadOnly(FAttributes.Contains(faReadonly));
        Field->FFieldNo = FFieldNo;
        if (FInternalCalcField) Field->SetFieldKind(fkInternalCalc);
        Field->SetDataSet(DataSet);
    } catch (...) {
        delete Field;
        throw;
    }
    return Field;
}

void TFieldDef::Assign(const TFieldDef& Source) {
    FName = Source.FName;
    FDataType = Source.FDataType;
    FSize = Source.FSize;
    FPrecision = Source.FPrecision;
    FAttributes = Source.FAttributes;
    FFieldNo = Source.FFieldNo;
    FInternalCalcField = Source.FInternalCalcField;
}

// --- TFieldDefs ------------------------------------------------------------------------------

TFieldDefs::TFieldDefs(TDataSet* ADataSet) : FDataSet(ADataSet) {}
TFieldDefs::~TFieldDefs() = default;

TFieldDef* TFieldDefs::Items(int Index) const {
    if (Index < 0 || Index >= Count()) throw Rtl::EListError(SFieldIndexError);
    return FItems[static_cast<std::size_t>(Index)].get();
}

// FieldNo is the position at add time, so the third Add gets 3. Names are compared ignoring case,
// so adding "Id" after "ID" raises.
TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
    if (Name.empty()) DatabaseError(SFieldNameMissing, FDataSet);
    if (IndexOf(Name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {Name}, FDataSet);
    FItems.push_back(std::make_unique<TFieldDef>(this, Name, DataType, Size, Required, Count() + 1));
    Changed();
    return FItems.back().get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
    // The empty definition is neither named nor checked for duplicates; the caller fills it in.
    FItems.push_back(std::make_unique<TFieldDef>(this, std::string(), ftUnknown, 0, false, Count() + 1));
    Changed();
    return FItems.back().get();
}

int TFieldDefs::IndexOf(const std::string& Name) const {
    for (int I = 0; I < Count(); ++I)
        if (Rtl::SameText(FItems[static_cast<std::size_t>(I)]->GetName(), Name)) return I;
    return -1;
}

TFieldDef* TFieldDefs::FindDef(const std::string& Name) const {
    const int I = IndexOf(Name);
    return I < 0 ? nullptr : FItems[static_cast<std::size_t>(I)].get();
}

TFieldDef* TFieldDefs::Find(const std::string& Name) const {
    TFieldDef* Def = FindDef(Name);
    if (!Def) DatabaseErrorFmt(SFieldNotFound, {Name}, FDataSet);
    return Def;
}

void TFieldDefs::Clear() {
    FItems.clear();
    Changed();
}

void TFieldDefs::Assign(const TFieldDefs& Source) {
    if (&Source == this) return;
    FItems.clear();
    for (const auto& Def : Source.FItems) {
        // Each copy is a new item owned by this list. Assign then overwrites its number, so field
        // numbers follow the source rather than the new positions.
        auto Copy = std::make_unique<TFieldDef>(this, std::string(), ftUnknown, 0, false, 0);
        Copy->Assign(*Def);
        FItems.push_back(std::move(Copy));
    }
    Changed();
}

// A change made from outside makes the definitions stale; the ones the dataset makes while
// describing itself (inside Update) do not.
void TFieldDefs::Changed() {
    if (FUpdating == 0) FUpdated = false;
}

void TFieldDefs::Update() {
    // Returns at once when the list is current, when there is no dataset, or when an update is
    // already running. This lets InitFieldDefs call Add or Clear without recursing or marking the
    // list stale. On failure FUpdating is restored and FUpdated stays false, so the next call
    // tries again.
    if (FUpdated || !FDataSet || FUpdating > 0) return;
    ++FUpdating;
    try {
        FDataSet->InitFieldDefs();
    } catch (...) {
        --FUpdating;
        throw;
    }
    --FUpdating;
    FUpdated = true;
}

}  // namespace Data
