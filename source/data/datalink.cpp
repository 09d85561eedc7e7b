// TDataSource, TDataLink and TMasterDataLink: how a dataset's changes reach the objects that
// look at it.
#include <quorvel/data/datalink.h>

#include <algorithm>

#include <quorvel/data/dataset.h>
#include <quorvel/data/dberrors.h>

namespace Data {

// --- TDataSource -------------------------------------------------------------------------------

TDataSource::TDataSource(Rtl::TComponent* AOwner) : Rtl::TComponent(AOwner) {}

TDataSource::~TDataSource()
{
    Destroying();
    // Clearing the handlers before SetDataSet(nullptr) keeps them from running while the source
    // goes inactive during destruction.
    FOnDataChange = nullptr;
    FOnStateChange = nullptr;
    FOnUpdateData = nullptr;
    try {
        SetDataSet(nullptr);
        while (!FDataLinks.empty()) RemoveDataLink(FDataLinks.back());
    } catch (...) {
        // A link's notification failed; the links are detached all the same.
        for (TDataLink* Link : FDataLinks) Link->FDataSource = nullptr;
        FDataLinks.clear();
    }
}

// Passing nullptr detaches. This method never stores the pointer itself: the dataset's
// AddDataSource and RemoveDataSource set FDataSet.
void TDataSource::SetDataSet(TDataSet* ADataSet)
{
    if (ADataSet == FDataSet) return;
    if (IsLinkedTo(ADataSet)) DatabaseError(SCircularDataLink, this);
    if (FDataSet) FDataSet->RemoveDataSource(this);
    if (ADataSet) ADataSet->AddDataSource(this);
}

// Follows the chain of masters: from a dataset to its data source, then to that source's dataset,
// and on. Meeting this source means attaching the dataset would make it feed itself, for example a
// dataset whose master source is this one.
bool TDataSource::IsLinkedTo(TDataSet* ADataSet) const
{
    while (ADataSet) {
        TDataSource* Source = ADataSet->GetDataSource();
        if (!Source) return false;
        if (Source == this) return true;
        ADataSet = Source->GetDataSet();
    }
    return false;
}

Rtl::TPropertyList TDataSource::PublishedProperties()
{
    return Rtl::Inherit(Rtl::TComponent::PublishedProperties(),
                        {
                            Rtl::BooleanProperty("AutoEdit", &TDataSource::GetAutoEdit, &TDataSource::SetAutoEdit, true),
                            Rtl::ComponentProperty("DataSet", &TDataSource::GetDataSet, &TDataSource::SetDataSet),
                            Rtl::BooleanProperty("Enabled", &TDataSource::GetEnabled, &TDataSource::SetEnabled, true),
                        });
}

namespace {

// Any program that uses data sources links this file, so forms can name the class at once.
const bool DataSourceRegistered = (Rtl::RegisterClass<TDataSource>("TDataSource"), true);

}  // namespace

void TDataSource::SetEnabled(bool Value)
{
    FEnabled = Value;
    UpdateState();
}

void TDataSource::Edit()
{
    if (FAutoEdit && FState == dsBrowse && FDataSet) FDataSet->Edit();
}

void TDataSource::AddDataLink(TDataLink* DataLink)
{
    // UpdateBufferCount runs once the link is listed and has its back pointer, and UpdateState
    // runs last, so the link turns active only once it belongs to the source.
    FDataLinks.push_back(DataLink);
    DataLink->FDataSource = this;
    if (FDataSet) FDataSet->UpdateBufferCount();
    DataLink->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* DataLink)
{
    // The pointer is cleared first so that UpdateState sees no source and turns the link inactive,
    // which resets its window start to 0.
    DataLink->FDataSource = nullptr;
    FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), DataLink), FDataLinks.end());
    DataLink->UpdateState();
    if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::UpdateState()
{
    // A disabled source, or one without a dataset, is dsInactive whatever the dataset's state.
    SetState(FEnabled && FDataSet ? FDataSet->GetState() : dsInactive);
}

void TDataSource::SetState(TDataSetState Value)
{
    if (FState == Value) return;
    const TDataSetState Prior = FState;
    FState = Value;
    NotifyDataLinks(deUpdateState, 0);
    // Links hear the change even during destruction; the source's own handlers do not.
    if (ComponentState().Contains(Rtl::csDestroying)) return;
    if (FOnStateChange) FOnStateChange(this);
    // Leaving dsInactive also raises OnDataChange with no field, so a handler sees the newly
    // opened data.
    if (Prior == dsInactive && FOnDataChange) FOnDataChange(this, nullptr);
}

void TDataSource::DataEvent(TDataEvent Event, std::intptr_t Info)
{
    // deUpdateState is not passed on as such: the source works out its own state again, and
    // SetState notifies the links.
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    // An inactive source drops every other event.
    if (FState == dsInactive) return;
    NotifyDataLinks(Event, Info);
    switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
        if (FOnDataChange)
            FOnDataChange(this, Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
        break;
    case deUpdateRecord:
        if (FOnUpdateData) FOnUpdateData(this);
        break;
    default:
        break;
    }
}

void TDataSource::NotifyDataLinks(TDataEvent Event, std::intptr_t Info)
{
    // Links that show several records (grids) hear first, so that single-record links see a
    // settled window. A link may leave during a notification: walk a copy and skip it then.
    const std::vector<TDataLink*> Links = FDataLinks;
    auto StillLinked = [&](TDataLink* Link) {
        return std::find(FDataLinks.begin(), FDataLinks.end(), Link) != FDataLinks.end();
    };
    for (TDataLink* Link : Links)
        if (Link->FBufferCount > 1 && StillLinked(Link)) Link->DataEvent(Event, Info);
    for (TDataLink* Link : Links)
        if (Link->FBufferCount <= 1 && StillLinked(Link)) Link->DataEvent(Event, Info);
}

// --- TDataLink ---------------------------------------------------------------------------------

TDataLink::TDataLink() = default;

TDataLink::~TDataLink()
{
    // No notification to this object may run any more: its descendant part is gone.
    FActive = false;
    if (FDataSource) {
        TDataSource* Source = FDataSource;
        FDataSource = nullptr;
        // Unlinks directly rather than through RemoveDataLink, which would call UpdateState and
        // with it the overridable handlers.
        Source->FDataLinks.erase(std::remove(Source->FDataLinks.begin(), Source->FDataLinks.end(), this),
                                 Source->FDataLinks.end());
        if (TDataSet* DataSet = Source->GetDataSet()) {
            try {
                DataSet->UpdateBufferCount();
            } catch (...) {
                // Refilling a smaller window failed; the dataset reports it on its next move.
            }
        }
    }
}

void TDataLink::SetDataSource(TDataSource* ADataSource)
{
    if (ADataSource == FDataSource) return;
    // The source's Add and Remove set or clear FDataSource, which is what the early return above
    // compares.
    if (FDataSource) FDataSource->RemoveDataLink(this);
    if (ADataSource) ADataSource->AddDataLink(this);
}

TDataSet* TDataLink::GetDataSet() const
{
    return FDataSource ? FDataSource->GetDataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool Value)
{
    if (FReadOnly == Value) return;
    FReadOnly = Value;
    UpdateState();
}

void TDataLink::UpdateState()
{
    // Editing needs an edit-mode state (edit, insert or set key) and a link that is not read-only.
    SetActive(FDataSource && FDataSource->GetState() != dsInactive);
    SetEditing(FDataSource && IsEditMode(FDataSource->GetState()) && !FReadOnly);
}

void TDataLink::SetActive(bool Value)
{
    if (FActive == Value) return;
    FActive = Value;
    // Becoming active fits the window around the active record. Becoming inactive resets the
    // window start to 0 before ActiveChanged runs.
    if (Value)
        UpdateRange();
    else
        FFirstRecord = 0;
    ActiveChanged();
}

void TDataLink::SetEditing(bool Value)
{
    if (FEditing == Value) return;
    FEditing = Value;
    EditingChanged();
}

void TDataLink::UpdateRange()
{
    TDataSet* DataSet = GetDataSet();
    if (!DataSet) return;
    // FFirstRecord is where this link's window of FBufferCount records starts in the dataset's
    // buffers. With 10 dataset buffers, active record 7 and a 3-record window, Min is 5 and Max is
    // 7, so a start of 0 is clamped to 5 and the window shows records 5 to 7.
    const int Min = std::max(DataSet->FActiveRecord - FBufferCount + 1, 0);
    const int Max = std::min(std::max(DataSet->FBufferCount - FBufferCount, 0), DataSet->FActiveRecord);
    FFirstRecord = std::clamp(FFirstRecord, Min, std::max(Min, Max));
    // When the active record is not the window's last and the start is above 0, the window moves
    // down one. A start of 9 clamps to 7, and since 7 minus 7 is below 2 it becomes 6, showing
    // records 6 to 8.
    if (FFirstRecord != 0 && DataSet->FActiveRecord - FFirstRecord < FBufferCount - 1) --FFirstRecord;
}

void TDataLink::SetBufferCount(int Value)
{
    // Values under 1 count as 1.
    if (Value < 1) Value = 1;
    if (FBufferCount == Value) return;
    FBufferCount = Value;
    if (!FActive) return;
    // The range is fitted before and after the dataset updates its buffer count, because that
    // update can change the bounds UpdateRange uses.
    UpdateRange();
    GetDataSet()->UpdateBufferCount();
    UpdateRange();
}

int TDataLink::GetActiveRecord() const
{
    if (!FDataSource || FDataSource->GetState() == dsSetKey || !GetDataSet()) return 0;
    // Gives the active record relative to the window: active record 7 with a start of 5 gives 2.
    // SetActiveRecord below does the inverse.
    return GetDataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int Value)
{
    if (!FDataSource || FDataSource->GetState() == dsSetKey || !GetDataSet()) return;
    GetDataSet()->FActiveRecord = Value + FFirstRecord;
}

int TDataLink::GetRecordCount() const
{
    if (!FDataSource || !GetDataSet()) return 0;
    // In set-key state a link sees one record. Otherwise it sees the dataset's loaded records or
    // the window size, whichever is smaller.
    if (FDataSource->GetState() == dsSetKey) return 1;
    return std::min(GetDataSet()->FRecordCount, FBufferCount);
}

bool TDataLink::Edit()
{
    if (!FReadOnly && FDataSource) FDataSource->Edit();
    // Returns whether the link is editing now. FEditing turns true only through UpdateState, when
    // the dataset's state change comes back through the source.
    return FEditing;
}

void TDataLink::UpdateRecord()
{
    // While this is set, DataEvent ignores record and field changes, so the link's own writes in
    // UpdateData do not echo back to it. The flag is reset on failure too.
    FUpdating = true;
    try {
        UpdateData();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

void TDataLink::DataSetScrolled(int)
{
    DataSetChanged();
}

void TDataLink::DataEvent(TDataEvent Event, std::intptr_t Info)
{
    // State events are handled even on an inactive link, since they are what can activate it.
    if (Event == deUpdateState) {
        UpdateState();
        return;
    }
    if (Event == deDisabledStateChange) {
        DisabledStateChanged(Info != 0);
        return;
    }
    if (!FActive) return;
    switch (Event) {
    case deFieldChange:
    case deRecordChange:
        if (!FUpdating) RecordChanged(Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
        // Keep the active record inside the link's window, moving the window as little as
        // possible; Info is how far the dataset's window itself has shifted.
        int Count = 0;
        if (FDataSource->GetState() != dsSetKey) {
            const int Active = GetDataSet()->FActiveRecord;
            // Example: start 2, Info -1 and a 3-record window give First 1 and Last 3; an active
            // record of 5 then gives Count 2 and a new start of 3, showing records 3 to 5.
            // DataSetScrolled receives Count, which stays 0 in set-key state.
            const int First = FFirstRecord + static_cast<int>(Info);
            const int Last = First + FBufferCount - 1;
            if (Active > Last)
                Count = Active - Last;
            else if (Active < First)
                Count = Active - First;
            FFirstRecord = First + Count;
        }
        if (Event == deDataSetChange)
            DataSetChanged();
        else if (Event == deDataSetScroll)
            DataSetScrolled(Count);
        else
            LayoutChanged();
        break;
    }
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(reinterpret_cast<TField*>(Info));
        break;
    default:
        break;
    }
}

// --- TMasterDataLink ---------------------------------------------------------------------------

TMasterDataLink::TMasterDataLink(TDataSet* ADataSet) : FDataSet(ADataSet) {}

void TMasterDataLink::SetFieldNames(const std::string& Value)
{
    if (FFieldNames == Value) return;
    FFieldNames = Value;
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged()
{
    // The linked fields are looked up again from FFieldNames on each change. A failed lookup
    // leaves the list empty before rethrowing.
    FFields.clear();
    if (GetActive()) {
        try {
            GetDataSet()->GetFieldList(FFields, FFieldNames);
        } catch (...) {
            FFields.clear();
            throw;
        }
    }
    // Nothing is signalled to a detail dataset that is closed or being destroyed.
    if (!FDataSet->GetActive() || FDataSet->ComponentState().Contains(Rtl::csDestroying)) return;
    // An active master with resolved fields raises a change; otherwise the detail is told that its
    // master is disabled.
    if (GetActive() && !FFields.empty()) {
        if (FOnMasterChange) FOnMasterChange(this);
    } else if (FOnMasterDisable) {
        FOnMasterDisable(this);
    }
}

void TMasterDataLink::CheckBrowseMode()
{
    // A master leaving edit mode makes an open detail check its browse mode too.
    if (FDataSet->GetActive()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged()
{
    ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* Field)
{
    if (GetDataSource()->GetState() == dsSetKey || !FDataSet->GetActive() || FFields.empty()) return;
    // A field change matters only for a linked field; a whole-record change, with a null field,
    // always matters.
    if (Field && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
    if (FOnMasterChange) FOnMasterChange(this);
}

}  // namespace Data
