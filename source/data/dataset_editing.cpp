// TDataSet: the editing state machine (edit, insert, append, post, cancel, delete, refresh)
// with its events, error events and the required-field check.
#include <quorvel/data/dataset.h>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fields.h>

#include "dataset_internal.h"

namespace Data {

// These hooks do nothing by default, so a data set that does not override them keeps no changes of
// its own.
void TDataSet::InternalDelete() {}
void TDataSet::InternalEdit() {}
void TDataSet::InternalInsert() {}
void TDataSet::InternalCancel() {}
void TDataSet::InternalRefresh() {}

// By default posting only checks the required fields.
void TDataSet::InternalPost()
{
    CheckRequiredFields();
}

void TDataSet::CheckRequiredFields()
{
    // A field fails only if it is required, writable, a data field and null. The first such field
    // raises the error, named by its display name.
    for (TField* Field : *FFields)
        if (Field->GetRequired() && !Field->GetReadOnly() && Field->GetFieldKind() == fkData && Field->IsNull())
            DatabaseErrorFmt(SFieldRequired, {Field->GetDisplayName()});
}

// With no handler, or a handler that leaves daFail, the original exception propagates. daAbort
// turns it into EAbort. Any other answer runs the operation again after re-syncing the cursor, for
// as long as the handler keeps answering that way.
void TDataSet::CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent)
{
    for (;;) {
        try {
            UpdateCursorPos();
            (this->*Operation)();
            return;
        } catch (Rtl::Exception& E) {
            TDataAction Action = daFail;
            if (ErrorEvent) ErrorEvent(this, E, Action);
            if (Action == daFail) throw;
            if (Action == daAbort) throw EAbort();
            // daRetry: the handler has fixed what failed; run the operation again.
        }
    }
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    // Edit and insert state are left by writing pending edits from the links into the record, then
    // posting if anything changed and cancelling otherwise. Set-key state is always posted.
    switch (FState) {
    case dsEdit:
    case dsInsert:
        UpdateRecord();
        if (FModified)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::UpdateRecord()
{
    // The links are asked to write their pending edits into the record.
    if (!IsEditMode(FState)) DatabaseError(SNotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

void TDataSet::Edit()
{
    // With an empty window, editing starts an insert instead.
    if (FState == dsEdit || FState == dsInsert) return;
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    CheckParentState();
    CheckOperation(&TDataSet::InternalEdit, FOnEditError);
    // Calculated fields are computed again for the buffer about to be edited.
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

// The bfInserted flag lets SetCurrentRecord position the cursor directly at this record, but
// BookmarkAvailable refuses it a bookmark.
void TDataSet::InitRecord(TRecordBuffer Buffer)
{
    InternalInitRecord(Buffer);
    ClearCalcFields(Buffer);
    SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::BeginInsertAppend()
{
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
    CheckParentState();
}

void TDataSet::EndInsertAppend()
{
    SetState(dsInsert);
    // FModified is cleared only after OnNewRecord, so values it sets do not count as changes. A
    // new record left untouched is therefore cancelled by CheckBrowseMode.
    try {
        DoOnNewRecord();
    } catch (...) {
        // The new record is given up as Cancel would: back to the record it was inserted at.
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    FModified = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert()
{
    BeginInsertAppend();
    // The new record takes the place of the active one, which it is inserted before; the
    // descendant learns where from the active record's bookmark.
    TBookmark OldCurrent(static_cast<std::size_t>(FBookmarkSize));
    if (FRecordCount > 0) GetBookmarkData(ActiveBuffer(), OldCurrent);
    // The spare buffer takes the active slot and the records from there on move up one. Example:
    // count 3, active 1: the spare in slot 3 moves to slot 1 and old slots 1 and 2 become 2 and 3.
    // In a full window the last record drops into the spare slot.
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer Buffer = ActiveBuffer();
    InitRecord(Buffer);
    // In an empty data set the new record is flagged BOF, so positioning on it goes to the first
    // record.
    if (FRecordCount == 0)
        SetBookmarkFlag(Buffer, bfBOF);
    else
        SetBookmarkData(Buffer, OldCurrent);
    if (FRecordCount < FBufferCount) ++FRecordCount;
    // The descendant's cursor has not moved, but its record has: one buffer on, or out of a
    // full window.
    if (FCurrentRecord >= FActiveRecord && ++FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append()
{
    BeginInsertAppend();
    // The window is rebuilt with the new record alone in slot 0, flagged EOF so the cursor goes to
    // the last record. ClearBuffers set BOF, so it is cleared here. GetPriorRecords then fills in
    // the records before it.
    ClearBuffers();
    TRecordBuffer Buffer = FBuffers[0];
    InitRecord(Buffer);
    SetBookmarkFlag(Buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Post()
{
    UpdateRecord();
    // UpdateRecord has already rejected states other than edit modes. States such as set-key get
    // no post events here.
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    CheckOperation(&TDataSet::InternalPost, FOnPostError);
    SetState(dsBrowse);
    // Resync rebuilds the window around wherever the descendant's cursor is after posting.
    Resync({});
    DoAfterPost();
}

void TDataSet::Cancel()
{
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeCancel();
    // Only a cancelled insert removes a record from the window and changes the active record, so
    // only an insert gets scroll events.
    const bool DoScrollEvents = FState == dsInsert;
    if (DoScrollEvents) DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync({});
    DoAfterCancel();
    if (DoScrollEvents) DoAfterScroll();
}

void TDataSet::Delete()
{
    CheckActive();
    // Deleting an unposted insert or a search key only cancels it.
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) DatabaseError(SDataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation(&TDataSet::InternalDelete, FOnDeleteError);
    SetState(dsBrowse);
    Resync({});
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::Refresh()
{
    DoBeforeRefresh();
    CheckBrowseMode();
    UpdateCursorPos();
    // The window is rebuilt and the after-refresh event fires even if the descendant's refresh
    // throws.
    Detail::TryFinally([&] { InternalRefresh(); },
                       [&] {
                           Resync({});
                           DoAfterRefresh();
                       });
}

void TDataSet::ClearFields()
{
    if (!IsEditMode(FState)) DatabaseError(SNotEditing, this);
    DataEvent(deCheckBrowseMode, 0);
    InternalInitRecord(ActiveBuffer());
    // Calculated fields are not computed for a search key.
    if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
    DataEvent(deRecordChange, 0);
}

}  // namespace Data
