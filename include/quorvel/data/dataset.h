// TDataSet: the abstract cursor over records that every dataset of the system derives from. It
// owns a window of record buffers that data links look through, drives the descendant's record
// requests (GetRecord) to fill and scroll that window, runs the browse/edit/insert state machine
// with its events, computes calculated and lookup fields, and answers the provider-support
// operations with neutral defaults. A descendant decides how records are stored and fetched by
// overriding the protected virtual contract below.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fieldtypes.h>
#include <quorvel/data/providersupport.h>
#include <quorvel/rtl/component.h>
#include <quorvel/rtl/properties.h>
#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/variant.h>

namespace Data {

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TFields;
class TFieldDef;
class TFieldDefs;
class TParams;
class TIndexDef;
class TIndexDefs;

// What an OnPostError/OnEditError/OnDeleteError handler asks the dataset to do with a failure:
// raise it, end the operation silently (EAbort), or try the operation again.
enum TDataAction { daFail, daAbort, daRetry };

// The silent failure: ends an operation without an error to show (daAbort).
class EAbort : public Rtl::Exception {
public:
    EAbort() : Rtl::Exception("Operation aborted") {}
    std::string ClassName() const override { return "EAbort"; }
};

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
// E is the failure (every failure of the system is an Rtl::Exception); Action starts as daFail.
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, Rtl::Exception& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

// The states in which field values may be written, and the editing states proper.
bool IsWriteMode(TDataSetState State);   // dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter,
                                         // dsNewValue, dsInternalCalc
bool IsEditMode(TDataSetState State);    // dsEdit, dsInsert, dsSetKey

// The record window. BufferCount record buffers (the largest BufferCount any data link asks
// for, at least 1) hold up to BufferCount consecutive records; ActiveRecord is the index of the
// current record in the window. One more buffer past the window is the scratch buffer into
// which GetRecord reads before the window shifts. CurrentRecord is the window index of the
// record the descendant's cursor sits on (-1: unknown), so that the descendant is repositioned
// (InternalSetToRecord) only when needed.
//
// Descendants must call Close() at the start of their own destructor: once the TDataSet
// destructor runs, their overrides (InternalClose, FreeRecordBuffer) can no longer be reached.
// Not thread-safe: a dataset is used from one thread at a time.
class TDataSet : public Rtl::TComponent {
public:
    explicit TDataSet(Rtl::TComponent* AOwner);
    ~TDataSet() override;
    std::string ClassName() const override { return "TDataSet"; }

    // Active, AutoCalcFields and Filtered, for the dataset classes that forms name.
    static Rtl::TPropertyList PublishedProperties();

    // --- state -----------------------------------------------------------------------------
    TDataSetState GetState() const { return FState; }
    TDataSetState State() const { return FState; }
    // Open means a state other than dsInactive and dsOpening.
    bool GetActive() const;
    // Opening runs BeforeOpen, OpenCursor (the descendant's InternalOpen), then browse state,
    // AfterOpen and, when there is a record, AfterScroll. A failure leaves the dataset closed.
    // Closing runs BeforeClose, CloseCursor (InternalClose), AfterClose. While a form reader
    // fills the component the value is kept and applied by Loaded.
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool GetBOF() const { return FBOF; }
    bool GetEOF() const { return FEOF; }
    // No record in the window (an empty or closed dataset).
    bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
    bool GetModified() const { return FModified; }
    // Whether records may be changed; the base answers true.
    virtual bool GetCanModify() const { return true; }
    bool CanModify() const { return GetCanModify(); }
    bool GetDefaultFields() const { return FDefaultFields; }

    // Raise SDataSetClosed / SDataSetOpen. CheckInactive closes instead when designing.
    virtual void CheckActive();
    virtual void CheckInactive();
    // Ends an edit before an operation that needs browse state: posts a modified record,
    // cancels an unmodified one. Raises SDataSetClosed on a closed dataset.
    void CheckBrowseMode();

    // --- navigation ------------------------------------------------------------------------
    void First();
    // Raises SDataSetUnidirectional on a unidirectional dataset.
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves Distance records; answers how far it moved (stops at BOF/EOF).
    int MoveBy(int Distance);
    // Re-reads the window around the descendant's current record. rmExact: that record must
    // still exist (else SRecordNotFound); otherwise the nearest one is taken. rmCenter: the
    // record goes to the middle of the window; otherwise it keeps its window position.
    void Resync(TResyncMode Mode);
    // Positions the descendant's cursor on the active record (when it is not there already).
    void UpdateCursorPos();
    // Forgets where the descendant's cursor is, so that the next UpdateCursorPos repositions.
    void CursorPosChanged() { FCurrentRecord = -1; }

    // --- bookmarks -------------------------------------------------------------------------
    // Empty when the active record has none (empty dataset, a record being inserted).
    TBookmark GetBookmark();
    // An empty bookmark does nothing; otherwise browse mode, BeforeScroll,
    // InternalGotoBookmark, Resync(rmExact, rmCenter), AfterScroll.
    void GotoBookmark(const TBookmark& Bookmark);
    void SetBookmark(const TBookmark& Bookmark) { GotoBookmark(Bookmark); }
    bool BookmarkAvailable() const;
    virtual bool BookmarkValid(const TBookmark& Bookmark);
    virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);
    int GetBookmarkSize() const { return FBookmarkSize; }

    // --- record numbers --------------------------------------------------------------------
    // -1 where the descendant cannot tell.
    virtual int GetRecNo();
    virtual void SetRecNo(int Value);
    virtual int GetRecordCount();
    int RecordCount() { return GetRecordCount(); }
    int RecNo() { return GetRecNo(); }
    // True when record numbers address records (the platform then uses RecNo to position).
    virtual bool IsSequenced();

    // --- editing ---------------------------------------------------------------------------
    void Edit();
    void Insert();
    void Append();
    // UpdateRecord, then (in dsEdit/dsInsert) BeforePost, InternalPost (with OnPostError),
    // browse state, Resync, AfterPost.
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void Refresh();
    // Lets data links write pending control values into fields (deUpdateRecord). Raises
    // SNotEditing outside dsEdit/dsInsert/dsSetKey.
    void UpdateRecord();
    // Empties every field of the record being edited.
    void ClearFields();

    // --- fields ----------------------------------------------------------------------------
    TFieldDefs& FieldDefs() { return *FFieldDefs; }
    TFieldDefs& GetFieldDefs() { return *FFieldDefs; }
    TFields& Fields() { return *FFields; }
    TFields& GetFields() { return *FFields; }
    int FieldCount() const;
    // Raises SFieldNotFound (prefixed with the dataset's name).
    TField* FieldByName(const std::string& FieldName) const;
    TField* FindField(const std::string& FieldName) const;
    // FieldNames separated by ';'; raises SFieldNotFound for an unknown name.
    void GetFieldList(std::vector<TField*>& List, const std::string& FieldNames) const;
    void GetFieldNames(std::vector<std::string>& List) const;
    // One field's value, or a variant array for several names separated by ';'.
    Rtl::Variant GetFieldValue(const std::string& FieldName) const;
    void SetFieldValue(const std::string& FieldName, const Rtl::Variant& Value);
    // Describes the columns: of the open cursor, or by opening one just for that.
    virtual void InitFieldDefs();

    // Field values in record buffers. GetFieldData copies the value of Field in the current
    // state's record into Buffer in its native format and answers true, or answers false for
    // null; Buffer nullptr only asks. SetFieldData writes a native value (nullptr: null).
    virtual bool GetFieldData(TField* Field, void* Buffer);
    virtual void SetFieldData(TField* Field, const void* Buffer);
    // A stream over a blob field's value in the current record; nullptr where the descendant
    // has no blobs.
    virtual std::unique_ptr<Rtl::TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);

    // --- calculated fields and filters -----------------------------------------------------
    bool GetAutoCalcFields() const { return FAutoCalcFields; }
    void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }
    bool GetFiltered() const { return FFiltered; }
    virtual void SetFiltered(bool Value);
    const std::string& GetFilter() const { return FFilterText; }
    virtual void SetFilter(const std::string& Value);
    const TFilterRecordEvent& GetOnFilterRecord() const { return FOnFilterRecord; }
    virtual void SetOnFilterRecord(TFilterRecordEvent Value);

    // --- locating --------------------------------------------------------------------------
    // KeyFields separated by ';'; KeyValues one value or a variant array. The base answers
    // false / Null: descendants that can search override them.
    virtual bool Locate(const std::string& KeyFields, const Rtl::Variant& KeyValues, TLocateOptions Options);
    virtual Rtl::Variant Lookup(const std::string& KeyFields, const Rtl::Variant& KeyValues,
                                const std::string& ResultFields);

    // --- data links and notifications -------------------------------------------------------
    // Sends Event to the data sources (unless controls are disabled) after the dataset's own
    // handling: deFieldChange marks the record modified, recomputes calculated fields
    // (AutoCalcFields) and raises the field's OnChange; dePropertyChange outdates FieldDefs.
    // Info is the TField* for deFieldChange and deFocusControl, a scroll distance for
    // deDataSetScroll, else 0.
    virtual void DataEvent(TDataEvent Event, std::intptr_t Info);
    // Nested: while disabled, data links hear nothing but state changes; EnableControls sends
    // one deDataSetChange (and the state change they missed).
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }
    // The master data source of a detail dataset; nullptr in the base.
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // True when DataSource belongs to this dataset or to a dataset it is a (nested) detail of.
    bool IsLinkedTo(TDataSource* DataSource) const;
    // The fields that link this detail dataset to its master; empty in the base.
    virtual void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);

    // --- temporary states ------------------------------------------------------------------
    // Switches to Value without any event (controls stay quiet meanwhile) and answers the state
    // to give back to RestoreState. Used to read or write fields in another record buffer
    // (dsOldValue, dsNewValue, dsCalcFields, dsFilter). Pairs must nest.
    TDataSetState SetTempState(TDataSetState Value);
    void RestoreState(TDataSetState Value);

    // --- unidirectional and object view ----------------------------------------------------
    bool IsUniDirectional() const { return FIsUniDirectional; }
    bool GetObjectView() const { return FObjectView; }
    // Requires a closed dataset.
    void SetObjectView(bool Value);
    // The field of a parent dataset whose value is this (nested) dataset; nullptr when the
    // dataset is not nested.
    TField* GetDataSetField() const { return FDataSetField; }
    virtual void SetDataSetField(TField* Value);
    const std::vector<TDataSet*>& GetNestedDataSets() const { return FNestedDataSets; }
    // The parent of a nested dataset, else nullptr.
    TDataSet* GetParentDataSet() const;
    // Makes the dataset that shows DataSetField's value; this build has no nested dataset
    // class of its own, so the base answers nullptr.
    virtual TDataSet* CreateNestedDataSet(TField* DataSetField);

    // --- events ----------------------------------------------------------------------------
    void SetBeforeOpen(TDataSetNotifyEvent Value) { FBeforeOpen = std::move(Value); }
    void SetAfterOpen(TDataSetNotifyEvent Value) { FAfterOpen = std::move(Value); }
    void SetBeforeClose(TDataSetNotifyEvent Value) { FBeforeClose = std::move(Value); }
    void SetAfterClose(TDataSetNotifyEvent Value) { FAfterClose = std::move(Value); }
    void SetBeforeInsert(TDataSetNotifyEvent Value) { FBeforeInsert = std::move(Value); }
    void SetAfterInsert(TDataSetNotifyEvent Value) { FAfterInsert = std::move(Value); }
    void SetBeforeEdit(TDataSetNotifyEvent Value) { FBeforeEdit = std::move(Value); }
    void SetAfterEdit(TDataSetNotifyEvent Value) { FAfterEdit = std::move(Value); }
    void SetBeforePost(TDataSetNotifyEvent Value) { FBeforePost = std::move(Value); }
    void SetAfterPost(TDataSetNotifyEvent Value) { FAfterPost = std::move(Value); }
    void SetBeforeCancel(TDataSetNotifyEvent Value) { FBeforeCancel = std::move(Value); }
    void SetAfterCancel(TDataSetNotifyEvent Value) { FAfterCancel = std::move(Value); }
    void SetBeforeDelete(TDataSetNotifyEvent Value) { FBeforeDelete = std::move(Value); }
    void SetAfterDelete(TDataSetNotifyEvent Value) { FAfterDelete = std::move(Value); }
    void SetBeforeScroll(TDataSetNotifyEvent Value) { FBeforeScroll = std::move(Value); }
    void SetAfterScroll(TDataSetNotifyEvent Value) { FAfterScroll = std::move(Value); }
    void SetBeforeRefresh(TDataSetNotifyEvent Value) { FBeforeRefresh = std::move(Value); }
    void SetAfterRefresh(TDataSetNotifyEvent Value) { FAfterRefresh = std::move(Value); }
    void SetOnCalcFields(TDataSetNotifyEvent Value) { FOnCalcFields = std::move(Value); }
    void SetOnNewRecord(TDataSetNotifyEvent Value) { FOnNewRecord = std::move(Value); }
    void SetOnPostError(TDataSetErrorEvent Value) { FOnPostError = std::move(Value); }
    void SetOnEditError(TDataSetErrorEvent Value) { FOnEditError = std::move(Value); }
    void SetOnDeleteError(TDataSetErrorEvent Value) { FOnDeleteError = std::move(Value); }
    const TDataSetNotifyEvent& GetBeforeOpen() const { return FBeforeOpen; }
    const TDataSetNotifyEvent& GetAfterOpen() const { return FAfterOpen; }
    const TDataSetNotifyEvent& GetBeforeClose() const { return FBeforeClose; }
    const TDataSetNotifyEvent& GetAfterClose() const { return FAfterClose; }
    const TDataSetNotifyEvent& GetBeforeInsert() const { return FBeforeInsert; }
    const TDataSetNotifyEvent& GetAfterInsert() const { return FAfterInsert; }
    const TDataSetNotifyEvent& GetBeforeEdit() const { return FBeforeEdit; }
    const TDataSetNotifyEvent& GetAfterEdit() const { return FAfterEdit; }
    const TDataSetNotifyEvent& GetBeforePost() const { return FBeforePost; }
    const TDataSetNotifyEvent& GetAfterPost() const { return FAfterPost; }
    const TDataSetNotifyEvent& GetBeforeCancel() const { return FBeforeCancel; }
    const TDataSetNotifyEvent& GetAfterCancel() const { return FAfterCancel; }
    const TDataSetNotifyEvent& GetBeforeDelete() const { return FBeforeDelete; }
    const TDataSetNotifyEvent& GetAfterDelete() const { return FAfterDelete; }
    const TDataSetNotifyEvent& GetBeforeScroll() const { return FBeforeScroll; }
    const TDataSetNotifyEvent& GetAfterScroll() const { return FAfterScroll; }
    const TDataSetNotifyEvent& GetBeforeRefresh() const { return FBeforeRefresh; }
    const TDataSetNotifyEvent& GetAfterRefresh() const { return FAfterRefresh; }
    const TDataSetNotifyEvent& GetOnCalcFields() const { return FOnCalcFields; }
    const TDataSetNotifyEvent& GetOnNewRecord() const { return FOnNewRecord; }
    const TDataSetErrorEvent& GetOnPostError() const { return FOnPostError; }
    const TDataSetErrorEvent& GetOnEditError() const { return FOnEditError; }
    const TDataSetErrorEvent& GetOnDeleteError() const { return FOnDeleteError; }

    // --- provider support ------------------------------------------------------------------
    // What a multi-tier provider asks of the dataset it reads and updates. The base answers
    // as a dataset without SQL, transactions or keys: the statement operations raise
    // SProviderSQLNotSupported / SProviderExecuteNotSupported, the rest answer empty or false.
    virtual int PSExecuteStatement(const std::string& ASQL, TParams* AParams);
    // ResultSet receives a new dataset with the statement's result; the caller owns it.
    virtual int PSExecuteStatement(const std::string& ASQL, TParams* AParams, std::unique_ptr<TDataSet>& ResultSet);
    // ResultSet, when not nullptr, points at a std::unique_ptr<TDataSet> to fill as above.
    virtual int PSExecuteStatement(const std::string& ASQL, TParams* AParams, void* ResultSet);
    virtual std::string PSGetCommandText();
    virtual TPSCommandType PSGetCommandType();
    virtual std::string PSGetKeyFields();      // fields with pfInKey, separated by ';'
    virtual std::string PSGetQuoteChar();
    virtual std::string PSGetTableName();
    virtual void PSSetCommandText(const std::string& CommandText);
    virtual void PSEndTransaction(bool Commit);
    virtual void PSExecute();
    virtual TIndexDef* PSGetDefaultOrder();
    virtual TParams* PSGetParams();
    virtual TIndexDefs* PSGetIndexDefs(TIndexOptions IndexTypes = TIndexOptions{ixPrimary, ixUnique});
    // Wraps E (and the previous failure of the same update, if any) into an EUpdateError.
    virtual std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception& E, const EUpdateError* Prev);
    virtual bool PSInTransaction();
    virtual bool PSIsSQLBased();
    virtual bool PSIsSQLSupported();
    virtual void PSReset();
    virtual void PSSetParams(TParams* AParams);
    virtual void PSStartTransaction();
    // True when the dataset applied the change itself; false lets the provider generate SQL.
    virtual bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta);

    // The record buffer of the active record; nullptr when there are no buffers.
    TRecordBuffer ActiveBuffer() const;

    void Loaded() override;

protected:
    // --- the descendant's record storage ---------------------------------------------------
    // A new record buffer; the base gives GetRecordSize() zero bytes.
    virtual TRecordBuffer AllocRecordBuffer();
    // Releases a buffer from AllocRecordBuffer and sets Buffer to nullptr.
    virtual void FreeRecordBuffer(TRecordBuffer& Buffer);
    virtual int GetRecordSize();
    // Reads into Buffer the current (gmCurrent), next (gmNext) or previous (gmPrior) record of
    // the descendant's cursor, moving the cursor for gmNext/gmPrior. grBOF/grEOF when there is
    // none; grError for a failure, which is raised when DoCheck is true.
    virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;   // cursor before the first record
    virtual void InternalLast() = 0;    // cursor after the last record
    virtual void InternalHandleException();
    virtual void InternalInitRecord(TRecordBuffer Buffer);
    // Adds a record from Buffer at the cursor or at the end; the base does nothing.
    virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append);
    virtual void InternalDelete();
    virtual void InternalEdit();
    virtual void InternalInsert();
    virtual void InternalCancel();
    // The base checks the required fields.
    virtual void InternalPost();
    virtual void InternalRefresh();
    virtual void InternalGotoBookmark(const TBookmark& Bookmark);
    // Puts the descendant's cursor on the record held in Buffer.
    virtual void InternalSetToRecord(TRecordBuffer Buffer);
    virtual void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data);
    virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data);
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer);
    virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value);
    void SetBookmarkSize(int Value) { FBookmarkSize = Value; }

    // InternalInitRecord, ClearCalcFields, flag bfInserted.
    virtual void InitRecord(TRecordBuffer Buffer);
    // Raises SFieldRequired for the first required, writable data field that is null.
    void CheckRequiredFields();
    // Raises SDataSetUnidirectional when the dataset is unidirectional.
    void CheckBiDirectional();
    void SetUniDirectional(bool Value) { FIsUniDirectional = Value; }
    void CheckCanModify();
    // A nested dataset puts its parent into edit state before it changes.
    void CheckParentState();

    // --- opening and fields -----------------------------------------------------------------
    // InfoQuery: only describe the columns (InternalInitFieldDefs); else InternalOpen.
    virtual void OpenCursor(bool InfoQuery = false);
    virtual void CloseCursor();
    virtual void SetState(TDataSetState Value);
    // Creates a field for every field definition that has none; these fields are the
    // dataset's own and DestroyFields deletes them.
    virtual void CreateFields();
    // Binding gives data fields their column numbers from FieldDefs (SFieldNotFound when a
    // persistent field has no column) and counts the calculated and lookup fields; unbinding
    // resets the numbers.
    virtual void BindFields(bool Binding);
    // Deletes the fields CreateFields made; persistent fields stay.
    virtual void DestroyFields();
    // FieldDefs from the persistent data fields.
    void InitFieldDefsFromFields();
    bool FieldIsAutoCreated(const TField* Field) const;
    // Bytes that calculated and lookup fields need (their DataSize each); 0 = none.
    int CalcFieldsSize() const { return FCalcFieldsSize; }

    // --- calculated fields ------------------------------------------------------------------
    // Computes calculated and lookup fields for Buffer in the dsCalcFields state.
    virtual void GetCalcFields(TRecordBuffer Buffer);
    // Clears calc fields (ClearCalcFields), computes lookup fields and raises OnCalcFields
    // with Buffer as CalcBuffer.
    virtual void CalculateFields(TRecordBuffer Buffer);
    // Empties the calculated and lookup fields of Buffer; the base leaves them to the
    // descendant's storage.
    virtual void ClearCalcFields(TRecordBuffer Buffer);
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }

    // --- the window ------------------------------------------------------------------------
    TRecordBuffer TempBuffer() const;
    TRecordBuffer Buffers(int Index) const { return FBuffers[static_cast<std::size_t>(Index)]; }
    int GetBufferCount() const { return FBufferCount; }
    void SetBufferCount(int Value);
    int GetActiveRecord() const { return FActiveRecord; }
    int GetCurrentRecord() const { return FCurrentRecord; }
    // Number of records in the window.
    int GetBufferRecordCount() const { return FRecordCount; }
    void SetCurrentRecord(int Index);
    void ClearBuffers();
    void ActivateBuffers();
    // Append the next record to the window's end (shifting it when full), or put the previous
    // record in front; false at the end of the data.
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void UpdateBufferCount();

    // --- event raisers ---------------------------------------------------------------------
    virtual void DoBeforeOpen();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoAfterClose();
    virtual void DoBeforeInsert();
    virtual void DoAfterInsert();
    virtual void DoBeforeEdit();
    virtual void DoAfterEdit();
    virtual void DoBeforePost();
    virtual void DoAfterPost();
    virtual void DoBeforeCancel();
    virtual void DoAfterCancel();
    virtual void DoBeforeDelete();
    virtual void DoAfterDelete();
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoBeforeRefresh();
    virtual void DoAfterRefresh();
    virtual void DoOnCalcFields();
    virtual void DoOnNewRecord();

private:
    friend class TDataSource;
    friend class TDataLink;

    void DoInternalOpen();
    void OpenCursorComplete();
    void SetBufListSize(int Value);
    void MoveBuffer(int CurIndex, int NewIndex);
    void BeginInsertAppend();
    void EndInsertAppend();
    // Runs Operation at the cursor's record, offering a failure to ErrorEvent (retry, fail
    // silently or fail).
    void CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent);
    void AddDataSource(TDataSource* DataSource);
    void RemoveDataSource(TDataSource* DataSource);
    void CalcLookupValue(TField* Field);
    void NotifyDataSources(TDataEvent Event, std::intptr_t Info);
    void FireEvent(const TDataSetNotifyEvent& Event) { if (Event) Event(this); }
    void DestroyAllFields() noexcept;

    TDataSetState FState = dsInactive;
    bool FBOF = true;
    bool FEOF = true;
    bool FModified = false;
    bool FStreamedActive = false;
    bool FInternalOpenComplete = false;
    bool FDefaultFields = false;
    bool FAutoCalcFields = true;
    bool FFiltered = false;
    bool FIsUniDirectional = false;
    bool FObjectView = false;
    std::string FFilterText;
    TFilterRecordEvent FOnFilterRecord;

    std::unique_ptr<TFieldDefs> FFieldDefs;
    std::unique_ptr<TFields> FFields;
    std::vector<TField*> FAutoFields;         // made by CreateFields, deleted by DestroyFields
    int FCalcFieldsSize = 0;
    bool FHasLookupFields = false;

    // The window: FBuffers holds FBufferCount + 1 buffers while open.
    std::vector<TRecordBuffer> FBuffers;
    int FBufferCount = 0;
    int FRecordCount = 0;      // records in the window
    int FActiveRecord = 0;
    int FCurrentRecord = -1;
    TRecordBuffer FCalcBuffer = nullptr;
    int FBookmarkSize = 0;

    std::vector<TDataSource*> FDataSources;   // not owned; each detaches itself
    int FDisableCount = 0;
    TDataSetState FDisableState = dsInactive;
    TDataEvent FEnableEvent = deDataSetChange;

    TField* FDataSetField = nullptr;
    std::vector<TDataSet*> FNestedDataSets;

    TDataSetNotifyEvent FBeforeOpen, FAfterOpen, FBeforeClose, FAfterClose;
    TDataSetNotifyEvent FBeforeInsert, FAfterInsert, FBeforeEdit, FAfterEdit;
    TDataSetNotifyEvent FBeforePost, FAfterPost, FBeforeCancel, FAfterCancel;
    TDataSetNotifyEvent FBeforeDelete, FAfterDelete, FBeforeScroll, FAfterScroll;
    TDataSetNotifyEvent FBeforeRefresh, FAfterRefresh, FOnCalcFields, FOnNewRecord;
    TDataSetErrorEvent FOnPostError, FOnEditError, FOnDeleteError;
};

}  // namespace Data
