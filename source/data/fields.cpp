// TField's common part: binding to a dataset, properties, native access through the dataset,
// validation, old and new values; and the TFields list.
#include <quorvel/data/fields.h>

#include <algorithm>
#include <cstring>

#include <quorvel/data/dataset.h>
#include <quorvel/data/dberrors.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/sysutils.h>

namespace Data {

namespace {

// Restores a dataset's state on scope exit, so that a failing read leaves no temporary state.
class TTempState {
public:
    // SetTempState runs in the constructor and its result is kept for the destructor. Copying is
    // deleted so that each switch is restored exactly once.
    TTempState(TDataSet* DataSet, TDataSetState State)
        : FDataSet(DataSet), FSaved(DataSet->SetTempState(State)) {}
    ~TTempState() { FDataSet->RestoreState(FSaved); }
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

private:
    TDataSet* FDataSet;
    TDataSetState FSaved;
};

// A dataset in dsOpening counts as not open, so the checks that use this let fields be bound or
// changed while it opens.
bool IsOpen(const TDataSet* DataSet) {
    return DataSet && DataSet->GetState() != dsInactive && DataSet->GetState() != dsOpening;
}

}  // namespace

TField::TField(Rtl::TComponent* AOwner) : Rtl::TComponent(AOwner) {}

// The field leaves its list so TFields never keeps a dangling pointer. Remove can raise through
// the list's change handler, and that error is swallowed because a destructor must not throw.
TField::~TField() {
    if (FFields) {
        try {
            FFields->Remove(this);
        } catch (...) {
            // A list-change handler failed; the field is gone from the list all the same.
        }
    }
}

// Both the old and the new dataset must be closed. The name is checked against the new dataset's
// fields before the field leaves the old list, so a failure leaves it where it was. Passing null
// only detaches the field.
void TField::SetDataSet(TDataSet* Value) {
    if (Value == FDataSet) return;
    if (IsOpen(FDataSet)) DatabaseError(SDataSetOpen, FDataSet);
    if (Value) {
        if (IsOpen(Value)) DatabaseError(SDataSetOpen, Value);
        Value->GetFields().CheckFieldName(FFieldName);
    }
    if (FFields) FFields->Remove(this);
    if (Value) Value->GetFields().Add(this);
}

int TField::GetDataSize() const { return NativeDataSize(FDataType, FSize); }

int TField::GetIndex() const { return FFields ? FFields->IndexOf(this) : -1; }

void TField::SetIndex(int Value) {
    if (FFields) FFields->SetFieldIndex(this, Value);
}

void TField::SetFieldName(const std::string& Value) {
    // A rename that only changes case skips the check, because FindField would find this field and
    // report it as a duplicate.
    if (FFields && !Rtl::SameText(Value, FFieldName)) FFields->CheckFieldName(Value);
    FFieldName = Value;
}

std::string TField::GetDisplayName() const {
    return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

// Without an explicit width, text-like types are as wide as their Size and every other type is 10.
int TField::GetDisplayWidth() const {
    if (FDisplayWidth > 0) return FDisplayWidth;
    switch (FDataType) {
        case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftGuid:
            return FSize;
        default:
            return 10;
    }
}

// The dataset must be closed before the type's own size check runs. The base check accepts only 0,
// so sized field classes override CheckTypeSize.
void TField::SetSize(int Value) {
    CheckInactive();
    CheckTypeSize(Value);
    FSize = Value;
}

void TField::CheckTypeSize(int Value) const {
    if (Value != 0) DatabaseError(SInvalidFieldSize);
}

void TField::SetFieldKind(TFieldKind Value) {
    if (Value == FFieldKind) return;
    CheckInactive();
    FFieldKind = Value;
}

// Only data and internal-calc fields can be written, and only when bound to a dataset that itself
// allows changes.
bool TField::CanModify() const {
    return !FReadOnly && (FFieldKind == fkData || FFieldKind == fkInternalCalc) && FDataSet &&
           FDataSet->GetCanModify();
}

// The field registers for the lookup dataset's free notification so that Notification can clear
// FLookupDataSet when that dataset goes away. The old dataset is unregistered first.
void TField::SetLookupDataSet(TDataSet* Value) {
    if (Value == FLookupDataSet) return;
    if (FLookupDataSet) RemoveFreeNotification(FLookupDataSet);
    FLookupDataSet = Value;
    if (Value) Value->FreeNotification(this);
}

void TField::Notification(Rtl::TComponent* AComponent, Rtl::TOperation Operation) {
    Rtl::TComponent::Notification(AComponent, Operation);
    if (Operation == Rtl::opRemove && FLookupDataSet &&
        AComponent == static_cast<Rtl::TComponent*>(FLookupDataSet))
        FLookupDataSet = nullptr;
}

void TField::CheckInactive() const {
    if (IsOpen(FDataSet)) DatabaseError(SDataSetOpen, FDataSet);
}

// While Validate runs, the value comes from the buffer being validated instead of the record, and
// a null buffer there means a null value. A null Buffer argument copies nothing and only reports
// whether a value exists.
bool TField::GetData(void* Buffer) const {
    if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    if (FValidating) {
        // OnValidate reads the value that is about to be written.
        if (!FValueBuffer) return false;
        if (Buffer) std::memcpy(Buffer, FValueBuffer, static_cast<std::size_t>(GetDataSize()));
        return true;
    }
    return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer);
}

void TField::SetData(const void* Buffer) {
    if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    FDataSet->SetFieldData(this, Buffer);
}

// The local restorer puts back the previous buffer and flag even when OnValidate throws, so nested
// validations unwind to the right value. Without a handler nothing happens.
void TField::Validate(const void* Buffer) {
    if (!FOnValidate) return;
    struct TRestore {
        TField* F;
        const void* Saved;
        bool WasValidating;
        ~TRestore() { F->FValueBuffer = Saved; F->FValidating = WasValidating; }
    } Restore{this, FValueBuffer, FValidating};
    FValueBuffer = Buffer;
    FValidating = true;
    FOnValidate(this);
}

void TField::Change() {
    if (FOnChange) FOnChange(this);
}

bool TField::IsNull() const {
    if (FValidating) return FValueBuffer == nullptr;
    return !GetData(nullptr);
}

void TField::Clear() { SetData(nullptr); }

// Returns the field's native bytes, or an empty buffer when the value is null; the date, time and
// byte readers treat empty as null.
TValueBuffer TField::ReadBuffer() const {
    TValueBuffer Buffer(static_cast<std::size_t>(GetDataSize()));
    if (Buffer.empty()) {
        // Nothing to copy: only ask whether there is a value.
        return Buffer;
    }
    if (!GetData(Buffer.data())) Buffer.clear();
    return Buffer;
}

void TField::AccessError(const char* TypeName) const {
    DatabaseErrorFmt(SFieldAccessError, {GetDisplayName(), TypeName});
}

// The base class converts nothing: each field class overrides what its type can give.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
std::int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(std::int32_t) { AccessError("Integer"); }
std::int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeInt(std::int64_t) { AccessError("LargeInt"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
// Currency goes through GetAsFloat, so any field with a float getter also serves currency. Others
// raise with "Float" in the message.
Rtl::Currency TField::GetAsCurrency() const { return Rtl::Currency::FromDouble(GetAsFloat()); }
void TField::SetAsCurrency(Rtl::Currency Value) { SetAsFloat(Value.ToDouble()); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
Rtl::TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(Rtl::TDateTime) { AccessError("DateTime"); }
Rtl::TSQLTimeStamp TField::GetAsSQLTimeStamp() const { AccessError("SQLTimeStamp"); }
void TField::SetAsSQLTimeStamp(const Rtl::TSQLTimeStamp&) { AccessError("SQLTimeStamp"); }
Rtl::TBcd TField::GetAsBCD() const { AccessError("BCD"); }
void TField::SetAsBCD(const Rtl::TBcd&) { AccessError("BCD"); }

// Without a type of its own, a field's bytes are its native value.
Rtl::TBytes TField::GetAsBytes() const { return ReadBuffer(); }

// The byte count must equal the native size exactly; no padding or truncation is done.
void TField::SetAsBytes(const Rtl::TBytes& Value) {
    if (static_cast<int>(Value.size()) != GetDataSize())
        DatabaseErrorFmt(SInvalidVarByteArray, {GetDisplayName()});
    SetData(Value.data());
}

Rtl::Variant TField::GetAsVariant() const { AccessError("Variant"); }

// Only an empty or null variant is accepted, and it clears the field; every other variant raises.
void TField::SetAsVariant(const Rtl::Variant& Value) {
    if (Value.IsClear())
        Clear();
    else
        AccessError("Variant");
}

// The dataset stays in dsOldValue only for this read; TTempState restores the previous state even
// when GetAsVariant throws.
Rtl::Variant TField::GetOldValue() const {
    if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    TTempState State(FDataSet, dsOldValue);
    return GetAsVariant();
}

Rtl::Variant TField::GetNewValue() const {
    if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    TTempState State(FDataSet, dsNewValue);
    return GetAsVariant();
}

void TField::SetNewValue(const Rtl::Variant& Value) {
    if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    TTempState State(FDataSet, dsNewValue);
    SetAsVariant(Value);
}

// A null source clears the target. Any other value goes through a variant, so source and target
// types may differ as long as the target accepts the variant.
void TField::Assign(const TField& Source) {
    if (Source.IsNull())
        Clear();
    else
        SetAsVariant(Source.GetAsVariant());
}

// --- TFields ---------------------------------------------------------------------------------

TFields::TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}

// FOnChange is dropped first so no handler runs during destruction. Each field is unlinked before
// it is deleted, so ~TField finds FFields null and does not call back into this list.
TFields::~TFields() {
    FOnChange = nullptr;
    while (!FList.empty()) {
        TField* Field = FList.back();
        FList.pop_back();
        Field->FDataSet = nullptr;
        Field->FFields = nullptr;
        delete Field;
    }
}

TField* TFields::GetField(int Index) const {
    if (Index < 0 || Index >= Count()) throw Rtl::EListError(SFieldIndexError);
    return FList[static_cast<std::size_t>(Index)];
}

TField* TFields::FindField(const std::string& FieldName) const {
    for (TField* Field : FList)
        if (Rtl::SameText(Field->GetFieldName(), FieldName)) return Field;
    return nullptr;
}

TField* TFields::FieldByName(const std::string& FieldName) const {
    TField* Field = FindField(FieldName);
    if (!Field) DatabaseErrorFmt(SFieldNotFound, {FieldName}, FDataSet);
    return Field;
}

// Unlike FieldByName, an unknown number gives null instead of raising.
TField* TFields::FieldByNumber(int FieldNo) const {
    for (TField* Field : FList)
        if (Field->FieldNo() == FieldNo) return Field;
    return nullptr;
}

int TFields::IndexOf(const TField* Field) const {
    const auto It = std::find(FList.begin(), FList.end(), Field);
    return It == FList.end() ? -1 : static_cast<int>(It - FList.begin());
}

// A field belongs to at most one list: it first leaves any earlier list, firing that list's change
// event, then takes this list's dataset.
void TFields::Add(TField* Field) {
    if (Field->FFields) Field->FFields->Remove(Field);
    FList.push_back(Field);
    Field->FFields = this;
    Field->FDataSet = FDataSet;
    Changed();
}

void TFields::Remove(TField* Field) {
    const auto It = std::find(FList.begin(), FList.end(), Field);
    if (It == FList.end()) return;
    FList.erase(It);
    Field->FFields = nullptr;
    Field->FDataSet = nullptr;
    Changed();
}

// Fields are deleted as in the destructor, but the change event here fires once at the end.
void TFields::Clear() {
    while (!FList.empty()) {
        TField* Field = FList.back();
        FList.pop_back();
        Field->FDataSet = nullptr;
        Field->FFields = nullptr;
        delete Field;
    }
    Changed();
}

void TFields::SetFieldIndex(TField* Field, int Value) {
    const int Current = IndexOf(Field);
    if (Current < 0) return;
    // The field was found, so the list is not empty and the clamp bounds are valid. In a
    // three-field list, index 99 becomes 2 and index -5 becomes 0.
    Value = std::clamp(Value, 0, Count() - 1);
    if (Value == Current) return;
    FList.erase(FList.begin() + Current);
    FList.insert(FList.begin() + Value, Field);
    Changed();
}

void TFields::CheckFieldName(const std::string& FieldName) const {
    if (FieldName.empty()) DatabaseError(SFieldNameMissing, FDataSet);
    if (FindField(FieldName)) DatabaseErrorFmt(SDuplicateFieldName, {FieldName}, FDataSet);
}

void TFields::Changed() {
    if (FOnChange) FOnChange(this);
}

}  // namespace Data
