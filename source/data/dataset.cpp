// TDataSet: life cycle, opening and closing, states, notifications of data sources, temporary
// states and the event raisers.
#include <quorvel/data/dataset.h>

#include <algorithm>

#include <quorvel/data/datalink.h>
#include <quorvel/data/dberrors.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>

#include "dataset_internal.h"

namespace Data {

// True for the seven states listed, which include the temporary calculation, filter and new-value
// states. IsEditMode below covers only edit, insert and set key, and TDataLink uses it to decide
// FEditing.
bool IsWriteMode(TDataSetState State)
{
    switch (State) {
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue:
    case dsInternalCalc:
        return true;
    default:
        return false;
    }
}

bool IsEditMode(TDataSetState State)
{
    return State == dsEdit || State == dsInsert || State == dsSetKey;
}

// The dataset owns its field definitions and its field list through unique pointers and passes
// itself to both.
TDataSet::TDataSet(Rtl::TComponent* AOwner)
    : Rtl::TComponent(AOwner), FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FFields(std::make_unique<TFields>(this))
{
}

TDataSet::~TDataSet()
{
    // Overrides are out of reach from here on: a descendant has closed in its own destructor.
    // What is left is undone without calling any of them.
    Destroying();
    // Nested datasets lose their parent field so none reaches back to this dataset afterwards;
    // this dataset then leaves its parent's nested list.
    for (TDataSet* Nested : FNestedDataSets) Nested->FDataSetField = nullptr;
    FNestedDataSets.clear();
    if (TDataSet* Parent = GetParentDataSet()) {
        auto& List = Parent->FNestedDataSets;
        List.erase(std::remove(List.begin(), List.end(), this), List.end());
        FDataSetField = nullptr;
    }
    while (!FDataSources.empty()) RemoveDataSource(FDataSources.back());
    DestroyAllFields();
}

void TDataSet::DestroyAllFields() noexcept
{
    // Never throws, so the destructor can call it.
    FAutoFields.clear();
    try {
        FFields->Clear();
    } catch (...) {
        // A list-change handler failed; the fields are deleted all the same.
    }
}

Rtl::TPropertyList TDataSet::PublishedProperties()
{
    return Rtl::Inherit(Rtl::TComponent::PublishedProperties(),
                        {
                            Rtl::BooleanProperty("Active", &TDataSet::GetActive, &TDataSet::SetActive, false),
                            Rtl::BooleanProperty("AutoCalcFields", &TDataSet::GetAutoCalcFields,
                                                 &TDataSet::SetAutoCalcFields, true),
                            Rtl::BooleanProperty("Filtered", &TDataSet::GetFiltered, &TDataSet::SetFiltered, false),
                        });
}

// --- opening and closing ---------------------------------------------------------------------

bool TDataSet::GetActive() const
{
    // dsOpening counts as not active, the same as dsInactive.
    return FState != dsInactive && FState != dsOpening;
}

void TDataSet::SetActive(bool Value)
{
    // While loading from a stream the value is only remembered; Loaded applies it once the
    // component is complete.
    if (ComponentState().Contains(Rtl::csReading)) {
        FStreamedActive = Value;
        return;
    }
    if (GetActive() == Value) return;
    // During destruction the close events are skipped, and only the state change and CloseCursor
    // run.
    const bool Destroying = ComponentState().Contains(Rtl::csDestroying);
    if (Value) {
        DoBeforeOpen();
        try {
            // Opening runs BeforeOpen, then OpenCursor, then OpenCursorComplete. A failure in the
            // middle closes the cursor again and rethrows the original error, dropping any error
            // from that cleanup.
            OpenCursor(false);
        } catch (...) {
            // A half-opened cursor is closed again; the opening failure is what the caller sees.
            FInternalOpenComplete = false;
            try {
                // The state goes inactive before CloseCursor so the links stop using the buffers
                // before they are cleared.
                SetState(dsInactive);
                CloseCursor();
            } catch (...) {
            }
            throw;
        }
        OpenCursorComplete();
    } else {
        if (!Destroying) DoBeforeClose();
        SetState(dsInactive);
        CloseCursor();
        if (!Destroying) DoAfterClose();
    }
}

void TDataSet::OpenCursorComplete()
{
    // Only DoInternalOpen sets FInternalOpenComplete. When OpenCursor skipped it, for example
    // while the state is dsOpening, the cursor is closed instead of browsed.
    if (FInternalOpenComplete) {
        SetState(dsBrowse);
        DoAfterOpen();
        // AfterScroll fires only when there is a record to be on.
        if (!IsEmpty()) DoAfterScroll();
    } else {
        SetState(dsInactive);
        CloseCursor();
    }
}

void TDataSet::OpenCursor(bool InfoQuery)
{
    // An info query only reads field definitions and does not open the data.
    if (InfoQuery)
        InternalInitFieldDefs();
    else if (FState != dsOpening)
        DoInternalOpen();
}

void TDataSet::DoInternalOpen()
{
    // Default fields are wanted only when no fields exist before opening.
    FDefaultFields = FieldCount() == 0;
    InternalOpen();
    FInternalOpenComplete = true;
    UpdateBufferCount();
    // A freshly opened cursor starts at its beginning.
    FBOF = true;
}

void TDataSet::CloseCursor()
{
    // The completion flag is cleared first; the buffer count and the default-field flag are reset
    // only after InternalClose.
    FInternalOpenComplete = false;
    ClearBuffers();
    SetBufListSize(0);
    FCalcBuffer = nullptr;
    InternalClose();
    FBufferCount = 0;
    FDefaultFields = false;
}

void TDataSet::InitFieldDefs()
{
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    // The cursor is opened just for the definitions and is closed again even if reading them
    // throws.
    Detail::TryFinally([&] { OpenCursor(true); }, [&] { CloseCursor(); });
}

void TDataSet::Loaded()
{
    Rtl::TComponent::Loaded();
    if (!FStreamedActive) return;
    try {
        SetActive(true);
    } catch (...) {
        // At design time the failure is shown through the application handler and loading goes on;
        // otherwise it propagates.
        if (!ComponentState().Contains(Rtl::csDesigning)) throw;
        InternalHandleException();
    }
}

void TDataSet::SetState(TDataSetState Value)
{
    // Any real change clears FModified and broadcasts deUpdateState; setting the same state does
    // nothing.
    if (FState == Value) return;
    FState = Value;
    FModified = false;
    DataEvent(deUpdateState, 0);
}

void TDataSet::CheckActive()
{
    if (FState == dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive()
{
    if (!GetActive()) return;
    // While updating or at design time an open dataset is closed instead of raising an error.
    if (ComponentState() & Rtl::TComponentState{Rtl::csUpdating, Rtl::csDesigning})
        Close();
    else
        DatabaseError(SDataSetOpen, this);
}

void TDataSet::CheckBiDirectional()
{
    if (FIsUniDirectional) DatabaseError(SDataSetUnidirectional, this);
}

void TDataSet::CheckCanModify()
{
    if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
}

// Meant to be called inside a catch block. With no current exception, no handler, or an exception
// not derived from std::exception, nothing is shown.
void TDataSet::InternalHandleException()
{
    std::exception_ptr Current = std::current_exception();
    if (!Current || !Rtl::ApplicationHandleException) return;
    try {
        std::rethrow_exception(Current);
    } catch (const std::exception& E) {
        Rtl::ApplicationHandleException(E);
    } catch (...) {
        // Not an exception the application handler can be shown.
    }
}

// --- temporary states --------------------------------------------------------------------------

TDataSetState TDataSet::SetTempState(TDataSetState Value)
{
    // Switches the state without SetState, so no notification is sent and FModified is kept, and
    // the count disables controls meanwhile. The returned state must be passed back to
    // RestoreState: from dsBrowse, SetTempState(dsCalcFields) returns dsBrowse.
    const TDataSetState Saved = FState;
    FState = Value;
    ++FDisableCount;
    return Saved;
}

void TDataSet::RestoreState(TDataSetState Value)
{
    FState = Value;
    --FDisableCount;
}

// --- notifications -----------------------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent Event, std::intptr_t Info)
{
    // Events are withheld while controls are disabled or during dsBlockRead, but the side effects
    // below still happen.
    bool Notify = !(ControlsDisabled() || FState == dsBlockRead);
    switch (Event) {
    case deFieldChange: {
        auto* Field = reinterpret_cast<TField*>(Info);
        const TFieldKind Kind = Field->GetFieldKind();
        // Only data and internal-calc fields mark the record modified.
        if (Kind == fkData || Kind == fkInternalCalc) FModified = true;
        if (FState != dsSetKey) {
            // Calculated fields are refreshed after a data field changes, if the dataset has any
            // and AutoCalcFields is on.
            if (FCalcFieldsSize != 0 && FAutoCalcFields && Kind == fkData) CalculateFields(ActiveBuffer());
            Field->Change();
        }
        break;
    }
    case dePropertyChange:
        FFieldDefs->SetUpdated(false);
        break;
    case deCheckBrowseMode:
        for (TDataSet* Nested : FNestedDataSets)
            if (Nested->GetActive()) Nested->CheckBrowseMode();
        break;
    case deLayoutChange:
        // A layout change made while controls are disabled is remembered, so EnableControls sends
        // it instead of deDataSetChange.
        if (ControlsDisabled()) FEnableEvent = deLayoutChange;
        break;
    case deUpdateState:
        if (ControlsDisabled()) {
            // Disabled controls still learn whether the dataset is open.
            Event = deDisabledStateChange;
            // Info is 1 while open and 0 when inactive; TDataLink turns it into
            // DisabledStateChanged.
            Info = FState != dsInactive;
            Notify = true;
        }
        break;
    default:
        break;
    }
    if (Notify) NotifyDataSources(Event, Info);
}

void TDataSet::NotifyDataSources(TDataEvent Event, std::intptr_t Info)
{
    // A handler may unlink a data source; walk a copy and skip the ones gone meanwhile.
    const std::vector<TDataSource*> Sources = FDataSources;
    for (TDataSource* Source : Sources)
        if (std::find(FDataSources.begin(), FDataSources.end(), Source) != FDataSources.end())
            Source->DataEvent(Event, Info);
}

void TDataSet::DisableControls()
{
    // Only the outermost call records the state and resets the pending event, so nested calls keep
    // the first saved state.
    if (FDisableCount == 0) {
        FDisableState = FState;
        FEnableEvent = deDataSetChange;
    }
    ++FDisableCount;
}

void TDataSet::EnableControls()
{
    // A call at zero is ignored, and after two DisableControls a single EnableControls sends
    // nothing.
    if (FDisableCount == 0) return;
    if (--FDisableCount != 0) return;
    // A state change made while disabled is reported first, then the pending event if the dataset
    // was open before and still is.
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

void TDataSet::AddDataSource(TDataSource* DataSource)
{
    FDataSources.push_back(DataSource);
    // The dataset stores the source's back pointer, and UpdateBufferCount runs before the source
    // refreshes its state.
    DataSource->FDataSet = this;
    UpdateBufferCount();
    DataSource->UpdateState();
}

void TDataSet::RemoveDataSource(TDataSource* DataSource)
{
    DataSource->FDataSet = nullptr;
    FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), DataSource), FDataSources.end());
    DataSource->UpdateState();
    UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) const
{
    // Walks from a source to its dataset, then to that dataset's own source, and so on. Returns
    // true if the chain reaches this dataset or a dataset nested in it.
    while (DataSource) {
        TDataSet* DataSet = DataSource->GetDataSet();
        if (!DataSet) break;
        if (DataSet == this) return true;
        if (DataSet->GetParentDataSet() == this) return true;
        DataSource = DataSet->GetDataSource();
    }
    return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields)
{
    // The base class has no link fields and returns both lists empty.
    MasterFields.clear();
    DetailFields.clear();
}

// --- object view and nested datasets ---------------------------------------------------------

void TDataSet::SetObjectView(bool Value)
{
    // Allowed only while closed, unless CheckInactive closes the dataset itself.
    CheckInactive();
    FObjectView = Value;
}

TDataSet* TDataSet::GetParentDataSet() const
{
    return FDataSetField ? FDataSetField->GetDataSet() : nullptr;
}

void TDataSet::SetDataSetField(TField* Value)
{
    if (Value == FDataSetField) return;
    if (Value) {
        TDataSet* Parent = Value->GetDataSet();
        // Refuses this dataset as its own parent, and refuses a parent whose master source feeds
        // this dataset.
        if (Parent == this || (Parent && Parent->GetDataSource() && Parent->GetDataSource()->GetDataSet() == this))
            DatabaseError(SCircularDataLink, this);
    }
    // Changing parent closes the dataset and moves it from the old parent's nested list to the new
    // one. It reopens only if the new parent is open, and nullptr just detaches.
    if (GetActive()) Close();
    if (TDataSet* Old = GetParentDataSet()) {
        auto& List = Old->FNestedDataSets;
        List.erase(std::remove(List.begin(), List.end(), this), List.end());
    }
    FDataSetField = Value;
    if (TDataSet* Parent = GetParentDataSet()) {
        Parent->FNestedDataSets.push_back(this);
        if (Parent->GetActive()) Open();
    }
}

TDataSet* TDataSet::CreateNestedDataSet(TField*)
{
    // The base class creates no nested dataset.
    return nullptr;
}

void TDataSet::CheckParentState()
{
    if (TDataSet* Parent = GetParentDataSet()) Parent->Edit();
}

// --- event raisers ---------------------------------------------------------------------------

void TDataSet::DoBeforeOpen() { FireEvent(FBeforeOpen); }
// Each raiser hands its handler to FireEvent. SetActive raises BeforeOpen and the close pair, and
// OpenCursorComplete raises AfterOpen and AfterScroll.
void TDataSet::DoAfterOpen() { FireEvent(FAfterOpen); }
void TDataSet::DoBeforeClose() { FireEvent(FBeforeClose); }
void TDataSet::DoAfterClose() { FireEvent(FAfterClose); }
void TDataSet::DoBeforeInsert() { FireEvent(FBeforeInsert); }
void TDataSet::DoAfterInsert() { FireEvent(FAfterInsert); }
void TDataSet::DoBeforeEdit() { FireEvent(FBeforeEdit); }
void TDataSet::DoAfterEdit() { FireEvent(FAfterEdit); }
void TDataSet::DoBeforePost() { FireEvent(FBeforePost); }
void TDataSet::DoAfterPost() { FireEvent(FAfterPost); }
void TDataSet::DoBeforeCancel() { FireEvent(FBeforeCancel); }
void TDataSet::DoAfterCancel() { FireEvent(FAfterCancel); }
void TDataSet::DoBeforeDelete() { FireEvent(FBeforeDelete); }
void TDataSet::DoAfterDelete() { FireEvent(FAfterDelete); }
void TDataSet::DoBeforeScroll() { FireEvent(FBeforeScroll); }
void TDataSet::DoAfterScroll() { FireEvent(FAfterScroll); }
void TDataSet::DoBeforeRefresh() { FireEvent(FBeforeRefresh); }
void TDataSet::DoAfterRefresh() { FireEvent(FAfterRefresh); }
void TDataSet::DoOnCalcFields() { FireEvent(FOnCalcFields); }
void TDataSet::DoOnNewRecord() { FireEvent(FOnNewRecord); }

// --- filters ---------------------------------------------------------------------------------

void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }
// These setters only store the value; nothing here applies the filter again to open data.
void TDataSet::SetFilter(const std::string& Value) { FFilterText = Value; }
void TDataSet::SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

}  // namespace Data
