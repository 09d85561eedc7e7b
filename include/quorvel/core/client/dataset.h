// The client dataset engine: TBaseXDataset is a TDataSet that keeps every row it fetched in a
// row cache and pulls rows on demand from the TXDatasetProvider that its TXDatabase creates for
// it, one row at a time or one page at a time. TXDataset is the component applications use: the
// same class with its properties published.
//
// Road of a row: provider (GetData/IsNull/BlobToStream per column) -> cached row (TRecordData)
// -> record buffer of the TDataSet window (GetRecord) -> TField (GetFieldData/SetFieldData).
//
// Not thread-safe: a dataset, its provider and its connection are used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/core/client/connection.h>
#include <quorvel/data/dataset.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/streams.h>

namespace Data {
class TDataSource;
class TMasterDataLink;
class TParam;
class TParams;
}  // namespace Data

namespace Rtl {
class TStrings;
class TStringList;
}  // namespace Rtl

namespace Quorvel {

inline constexpr const char* SXDatasetUnidirectional = "TXDataset is unidirectional, cannot select previous record.";
inline constexpr const char* SDatabaseNotSet = "Database property not set.";
inline constexpr const char* SFieldNotInSourceDataset = "Field \"%s\" not found in source dataset";
// The row-number column of a paged query and the names of its window parameters.
inline constexpr const char* SRowNumColumn = "row_num_internal";
inline constexpr const char* SStartRowParam = "startrow";
inline constexpr const char* SFinishRowParam = "finishrow";

// Raised when a unidirectional dataset is asked for a row it has already dropped.
class EXDatasetUnidirectional : public Rtl::Exception {
public:
    EXDatasetUnidirectional() : Rtl::Exception(SXDatasetUnidirectional) {}
    std::string ClassName() const override { return "EXDatasetUnidirectional"; }
};

// One blob value. Record buffers and cached rows hold their slots as raw bytes, one slot after
// the other and not necessarily aligned, so a slot is only ever copied in and out whole
// (TBaseXDataset::GetBlob/PutBlob). The slot owns BlobData; the dataset creates and frees it.
struct TRecBlob {
    std::int32_t BlobSize;            // byte length of the loaded value
    Rtl::TMemoryStream* BlobData;     // the value; owned by the slot
    bool Loaded;                      // false while a lazily loaded value has not been fetched
};

// One cached row: RecordSize bytes laid out like the front of a record buffer (value area, one
// null flag per field, blob slots), so that a row moves into a buffer with one copy. The bytes
// are carved from the dataset's row memory and belong to it; a purged row (unidirectional mode)
// has none. The dataset frees the blob streams of a row (MemDataRemoved) before it goes away.
struct TRecordData {
    std::uint8_t* Bytes = nullptr;
    bool IsEmpty() const { return Bytes == nullptr; }
};

class TRowArena;  // source/core/client: the memory of cached rows

namespace Detail {

// Memory for the row list of a large cache: whole huge pages from the system above a few MiB,
// so that growing a list of millions of rows neither faults page by page nor lingers in the heap.
void* AllocateRowList(std::size_t Bytes);
void FreeRowList(void* Memory, std::size_t Bytes) noexcept;

template <class T>
struct TRowListAllocator {
    using value_type = T;
    TRowListAllocator() = default;
    template <class U>
    TRowListAllocator(const TRowListAllocator<U>&) noexcept {}
    T* allocate(std::size_t N) { return static_cast<T*>(AllocateRowList(N * sizeof(T))); }
    void deallocate(T* P, std::size_t N) noexcept { FreeRowList(P, N * sizeof(T)); }
    template <class U>
    bool operator==(const TRowListAllocator<U>&) const noexcept { return true; }
};

}  // namespace Detail

class TBaseXDataset : public Data::TDataSet {
public:
    // Stands for "no record buffer" wherever one is expected.
    static constexpr Data::TRecordBuffer NullBuffer = nullptr;

    explicit TBaseXDataset(Rtl::TComponent* AOwner);
    // Closes the dataset and frees the provider, the row cache and the parameter lists.
    ~TBaseXDataset() override;
    std::string ClassName() const override { return "TBaseXDataset"; }

    // --- connection and statement ----------------------------------------------------------
    TXDatabase* GetDatabase() const { return FDatabase; }
    // Closes the dataset, follows the new database's destruction and makes a new provider.
    void SetDatabase(TXDatabase* Value);
    // The statement text (lines joined with "\n"); changing it closes the dataset, rebuilds the
    // parameters from the markers of the text (keeping the values of names still present) and
    // hands the new text to the provider.
    Rtl::TStrings* GetSQL() const;
    // Copies Value when its text differs from the current one.
    void SetSQL(const Rtl::TStrings& Value);
    Data::TParams* GetParams() const { return FParams.get(); }
    void SetParams(const Data::TParams& Value);
    // Raises EDatabaseError for an unknown name.
    Data::TParam* ParamByName(const std::string& Value) const;
    // The master data source (master-detail link).
    Data::TDataSource* GetDataSource() const override;
    // Raises "Recursive" when Value belongs to this dataset or to one of its details.
    void SetDataSource(Data::TDataSource* Value);

    // Runs the statement text without a result set (never the paged rewrite) and answers the
    // number of rows affected; the dataset may be open or closed and is left as it is. Raises
    // "Database property not set." without a database.
    int Execute();
    // Fetches every row still to come; a paged query asks for all of them in one request.
    void FetchAllRecords();

    // In unidirectional mode only the current row and the one before it keep their content;
    // moving further back raises EXDatasetUnidirectional. Changing it needs a closed dataset.
    bool GetUnidirectional() const { return FUnidirectional; }
    void SetUnidirectional(bool Value) { SetXUnidirectional(Value); }
    void SetXUnidirectional(bool Value);

    // The fields written since the current edit or insert began, in order of first change.
    const std::vector<Data::TField*>& GetModifiedFields() const { return FModifiedFields; }

    // The paged rewrite of the statement text: the rows numbered by the text's first ORDER BY
    // (or by CURRENT_TIMESTAMP) and cut to the window :startrow .. :finishrow. Empty for a
    // blank text.
    std::string BuildPagedSQL() const;
    static std::string BuildPagedSQL(const std::string& SQLText);
    // Adds to List (when given) one input parameter of unknown type per ":name" marker of Text,
    // in order of appearance, repeats included. Markers inside '...' and "..." literals, "::"
    // and ":=" are not parameters; ":'a b'" and ":"a b"" name the parameter "a b".
    static void CreateParams(Data::TParams* List, const std::string& Text);

    // Edit events, raised right before a posted or deleted row changes the row cache.
    const Rtl::TNotifyEvent& GetOnRecordInsert() const { return FOnRecordInsert; }
    void SetOnRecordInsert(Rtl::TNotifyEvent Value) { FOnRecordInsert = std::move(Value); }
    const Rtl::TNotifyEvent& GetOnRecordUpdate() const { return FOnRecordUpdate; }
    void SetOnRecordUpdate(Rtl::TNotifyEvent Value) { FOnRecordUpdate = std::move(Value); }
    const Rtl::TNotifyEvent& GetOnRecordDelete() const { return FOnRecordDelete; }
    void SetOnRecordDelete(Rtl::TNotifyEvent Value) { FOnRecordDelete = std::move(Value); }

    // --- TDataSet ---------------------------------------------------------------------------
    bool GetFieldData(Data::TField* Field, void* Buffer) override;
    void SetFieldData(Data::TField* Field, const void* Buffer) override;
    bool BookmarkValid(const Data::TBookmark& Bookmark) override;
    // The second bookmark's row position minus the first's (-1/1/0 for empty ones).
    int CompareBookmarks(const Data::TBookmark& Bookmark1, const Data::TBookmark& Bookmark2) override;
    int GetRecNo() override;
    // Fetches up to the row asked for; a number past the end goes to the last row.
    void SetRecNo(int Value) override;
    // Fetches every row first.
    int GetRecordCount() override;
    // True once every row has been fetched.
    bool IsSequenced() override;
    void SetFiltered(bool Value) override;
    void DataEvent(Data::TDataEvent Event, std::intptr_t Info) override;
    void Notification(Rtl::TComponent* AComponent, Rtl::TOperation Operation) override;

protected:
    // --- slots for descendants ---------------------------------------------------------------
    // Answers nullptr: the engine asks the database's CreateProvider.
    virtual std::unique_ptr<TXDatasetProvider> CreateProvider();
    // Writes the value of Field for the current row into Stream; does nothing here.
    virtual void LoadLazyBlob(Rtl::TStream& Stream, Data::TField* Field);
    // The master moved or its linked fields changed / the master link was disabled.
    virtual void MasterChanged(Rtl::TObject* Sender);
    virtual void MasterDisabled(Rtl::TObject* Sender);
    // Searches the rows from the first one; answers false here.
    virtual bool LocateRecord(const std::string& KeyFields, const Rtl::Variant& KeyValues,
                              Data::TLocateOptions Options, bool SyncCursor, const std::string& ResultFields);
    // Raise OnRecordDelete/OnRecordInsert/OnRecordUpdate; Index is the row-cache position
    // concerned (-1 for an append).
    virtual void DoRecordDelete(int Index);
    virtual void DoRecordInsert(int Index);
    virtual void DoRecordUpdate(int Index);

    // Paging, which only descendants switch on: PageSize > 0 rewrites the statement
    // (BuildPagedSQL) and fetches PageSize + 1 row numbers per request. Needs a closed dataset.
    int GetPageSize() const { return FPageSize; }
    void SetPageSize(int Value);
    // Raised after every page, even an empty one.
    void SetOnPageRequested(Rtl::TNotifyEvent Value) { FOnPageRequested = std::move(Value); }
    bool GetLazyBlob() const { return FLazyBlob; }
    // Leaves blob values out of fetched rows (LoadLazyBlob brings them). Needs a closed dataset.
    void SetLazyBlob(bool Value);

    bool IsPaged() const { return FPageSize > 0 || FCurrentFirstRow > 0; }
    bool FetchingRecords() const { return FFetching; }
    int ListCount() const { return static_cast<int>(FMemData.size()); }
    int GetCurrent() const { return FCurrent; }
    int GetLastPurged() const { return FLastPurged; }
    int GetCurrentFirstRow() const { return FCurrentFirstRow; }
    TXDatasetProvider* GetProvider() const { return FProvider.get(); }
    // The parameters for the provider: a copy of Params, plus "startrow" = FirstRow + 1 and
    // "finishrow" = FirstRow + 1 + PageSize (2147483647 when that overflows) for a paged query.
    Data::TParams* ProviderParams(int PageSize, int FirstRow);
    // Record-buffer layout of the open dataset.
    int GetRecordDataSize() const { return FRecordDataSize; }
    int GetRecordNullsSize() const { return FRecordNullsSize; }
    int GetRecordBlobsSize() const { return FRecordBlobsSize; }
    int GetRecBufSize() const { return FRecBufSize; }
    int GetBlobCount() const { return FBlobCount; }
    // The buffer field access works on in the current state, or NullBuffer.
    Data::TRecordBuffer GetActiveRecBuf();

    // --- TDataSet ---------------------------------------------------------------------------
    Data::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(Data::TRecordBuffer& Buffer) override;
    int GetRecordSize() override { return FRecordSize; }
    Data::TGetResult GetRecord(Data::TRecordBuffer Buffer, Data::TGetMode GetMode, bool DoCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FIsOpen; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInitRecord(Data::TRecordBuffer Buffer) override;
    void InternalRefresh() override;
    void InternalGotoBookmark(const Data::TBookmark& Bookmark) override;
    void InternalSetToRecord(Data::TRecordBuffer Buffer) override;
    void GetBookmarkData(Data::TRecordBuffer Buffer, Data::TBookmark& Data) override;
    void SetBookmarkData(Data::TRecordBuffer Buffer, const Data::TBookmark& Data) override;
    Data::TBookmarkFlag GetBookmarkFlag(Data::TRecordBuffer Buffer) override;
    void SetBookmarkFlag(Data::TRecordBuffer Buffer, Data::TBookmarkFlag Value) override;
    // Blob values are read and written through a TXBlobStream (blobstream.h).
    std::unique_ptr<Rtl::TStream> CreateBlobStream(Data::TField* Field, Data::TBlobStreamMode Mode) override;
    // Loads a lazily fetched blob of Field into its slot of Buffer (LoadLazyBlob).
    void DoLoadBlob(Data::TField* Field, Data::TRecordBuffer Buffer);

private:
    friend class TXBlobStream;
    // --- record buffers and the row cache (dataset_buffers.cpp) --------------------------------
    std::uint8_t* GetNullsBuffer(Data::TRecordBuffer Buffer) const { return Buffer + FNullsBufferOffset; }
    std::uint8_t* GetBlobsBuffer(Data::TRecordBuffer Buffer) const { return Buffer + FBlobsBufferOffset; }
    std::uint8_t* GetBufferRecInfo(Data::TRecordBuffer Buffer) const { return Buffer + FRecInfoOffset; }
    std::int32_t GetRecInfoIndex(Data::TRecordBuffer Buffer) const;
    void SetRecInfoIndex(Data::TRecordBuffer Buffer, std::int32_t Index) const;
    static TRecBlob GetBlob(const std::uint8_t* Blobs, int Slot);
    static void PutBlob(std::uint8_t* Blobs, int Slot, const TRecBlob& Blob);
    void UpdateCachedInfo();
    void DefineMemData();
    void InitRecordData(TRecordData& Rec);
    void FillRecordData(TRecordData& Rec, TXDatasetProvider& Provider);
    // Makes a row from the provider's current row and appends it to the cache.
    void AppendProviderRow();
    void CopyBlobs(const std::uint8_t* Source, std::uint8_t* Dest);
    static void StreamToBlobBuffer(Rtl::TStream* Stream, TRecBlob& Blob);
    void CreateBlobStreams(std::uint8_t* Blobs);
    void DestroyBlobStreams(std::uint8_t* Blobs);
    void MemDataRemoved(TRecordData& Rec);
    void ClearMemData();
    // Copies cached row Index into Buffer and computes its calculated fields.
    void CopyRowToBuffer(int Index, Data::TRecordBuffer Buffer);

    // --- opening, fetching, navigation (dataset_navigation.cpp) -------------------------------
    void CheckDatabase() const;
    void StartFetching();
    void InitFieldDefsFromProvider(TXDatasetProvider* Provider);
    bool FetchMoreRecords();
    Data::TGetResult InternalGetRecord(Data::TRecordBuffer Buffer, Data::TGetMode GetMode, bool DoCheck);
    void SetCurrent(int Value);
    void PurgeMemData(int Limit);

    // --- statement text, parameters, provider, paging (dataset_sql.cpp) -------------------------
    std::string SQLText() const;
    void QueryChanged(Rtl::TObject* Sender);
    void RecreateProvider();
    void UpdateProvider();
    void OpenProvider(int PageSize, int FirstRow);
    void OpenPagedProvider();

    std::vector<int> FFieldSourceIndex;  // per field index: provider column (data fields)
    std::vector<int> FBlobFieldIndex;    // per field index: blob slot (blob fields)
    int FBlobCount = 0;                  // blob slots per row
    int FRecordDataSize = 0;             // bytes of the value area
    int FRecordNullsSize = 0;            // bytes of the null-flag area (= number of fields)
    int FRecordBlobsSize = 0;            // bytes of the blob area (FBlobCount slots)
    std::vector<int> FFieldOffsets;      // per field index: offset of its value in the value area
    std::unique_ptr<Rtl::TStringList> FSQL;
    std::unique_ptr<TXDatasetProvider> FProvider;
    bool FFetching = false;              // more rows may come from the provider
    int FCurrentFirstRow = 0;            // rows already received by pages
    int FPageSize = 0;                   // 0 or less: no paging
    int FCurrent = -1;                   // row-cache position of the cursor; -1 before the first
    bool FIsOpen = false;
    int FRecBufSize = 0;                 // bytes of one record buffer
    int FRecInfoOffset = 0;              // offset of the record info (int32 index, flag byte)
    int FRecordSize = 0;                 // value, null and blob areas together
    Data::TRecordBuffer FOldValueBuffer = NullBuffer;  // the row before the current edit
    Data::TRecordBuffer FFilterBuffer = NullBuffer;    // the buffer being filtered
    std::vector<Data::TField*> FModifiedFields;
    std::unique_ptr<Data::TParams> FParams;
    bool FHasCachedInfo = false;         // FFieldSourceIndex and FBlobFieldIndex are valid
    std::unique_ptr<Data::TParams> FProviderParams;
    Rtl::TNotifyEvent FOnRecordInsert;
    Rtl::TNotifyEvent FOnRecordUpdate;
    Rtl::TNotifyEvent FOnRecordDelete;
    bool FUnidirectional = false;
    int FLastPurged = -1;                // highest purged row-cache position, -1 = none
    std::vector<TRecordData, Detail::TRowListAllocator<TRecordData>> FMemData;  // the row cache, in fetch order
    std::unique_ptr<Data::TMasterDataLink> FDataLink;
    int FNullsBufferOffset = 0;
    int FBlobsBufferOffset = 0;
    bool FLazyBlob = false;
    Rtl::TNotifyEvent FOnPageRequested;
    TXDatabase* FDatabase = nullptr;     // not owned; cleared when it is destroyed
    std::vector<Rtl::TBytes> FScratch;   // per field index: the buffer handed to GetData

    // What a fetch does per data field, worked out once at opening.
    struct TFillColumn {
        int Field;          // index in Fields
        int Column;         // provider column
        int Offset;         // in the value area
        int Size;           // DataSize
        int Terminator;     // zero bytes forced at the end: 1 ftString, 2 ftWideString, else 0
        int BlobSlot;       // -1 for a field that is not a blob
    };
    std::vector<TFillColumn> FFillPlan;
    std::vector<int> FFieldSizes;        // per field index: DataSize
    std::vector<int> FIndexOfFieldNo;    // per FieldNo of a bound field: its index, else -1
    std::vector<Data::TField*> FFieldList;  // the fields at opening, by index
    std::unique_ptr<TRowArena> FRowArena;
    int FieldIndex(Data::TField* Field);
};

// The dataset component: TBaseXDataset with its properties published for forms (Database,
// DataSource, SQL, Active, AutoCalcFields, Filtered).
class TXDataset : public TBaseXDataset {
public:
    explicit TXDataset(Rtl::TComponent* AOwner) : TBaseXDataset(AOwner) {}
    std::string ClassName() const override { return "TXDataset"; }

    static Rtl::TPropertyList PublishedProperties();
};

// Makes TXDataset known to form readers (Rtl::RegisterClass). The library calls it once on
// start-up; calling it again does no harm.
void RegisterXDatasetClasses();

}  // namespace Quorvel
