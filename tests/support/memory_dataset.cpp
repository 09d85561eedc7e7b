/*
 * Backs a TDataSet with rows kept in memory. AddColumn and AddRow record the schema and source
 * values, and each InternalOpen lays out a record buffer, loads the source rows into TRow copies
 * through the fields, and puts the cursor before the first row. The platform then fetches records
 * through GetRecord, which copies a row into its window buffer with RowToBuffer. Field access and
 * blob streams work on whichever buffer GetActiveRecBuf picks for the state, and InternalPost and
 * InternalDelete write back to FRows by the row id stored in each buffer. Bookmarks are those ids,
 * resolved to positions by a linear PositionOfId search.
 */
#include "support/memory_dataset.h"

#include <cstring>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/sysutils.h>

namespace QuorvelTest {

using namespace Data;

namespace {

// Switches a dataset into a temporary state for the life of the object.
class TTempState {
public:
    // Keeps the state that SetTempState returns and restores it in the destructor, so an exception
    // thrown while in the temporary state still puts the dataset back. Copying is deleted so the
    // restore runs exactly once.
    TTempState(TDataSet& DataSet, TDataSetState State) : FDataSet(DataSet), FSaved(DataSet.SetTempState(State)) {}
    ~TTempState() { FDataSet.RestoreState(FSaved); }
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

private:
    TDataSet& FDataSet;
    TDataSetState FSaved;
};

// These four types are the ones MatchRow compares as strings, so that the partial-key and
// case-insensitive options apply to them; every other type is compared as a variant.
bool IsTextType(TFieldType Type)
{
    return Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftFixedWideChar;
}

}  // namespace

// The stream over one blob slot of a record buffer: a copy of the value that goes back into
// the slot (and is reported as a field change) when it was written.
class TMemoryDataSet::TBlobStream : public Rtl::TMemoryStream {
public:
    // A bmWrite stream starts empty and already marked modified, so closing it without writing
    // empties the blob. Other modes copy the current value in and rewind to the start. A null
    // Buffer loads nothing.
    TBlobStream(TMemoryDataSet* DataSet, TField* Field, TRecordBuffer Buffer, TBlobStreamMode Mode)
        : FDataSet(DataSet), FField(Field), FBuffer(Buffer), FModified(Mode == bmWrite)
    {
        if (Buffer && Mode != bmWrite) {
            const Rtl::TBytes& Value = DataSet->BlobOf(Buffer, Field);
            if (!Value.empty()) WriteBuffer(Value);
            SetPosition(0);
        }
    }

    // The value goes back only when something was written and there was a record buffer. The
    // field-change event is skipped in the same four states that SetFieldData skips it in.
    // Exceptions are handed to Rtl::HandleException so the destructor never throws.
    ~TBlobStream() override
    {
        if (!FModified || !FBuffer) return;
        try {
            const auto* Data = Memory();
            FDataSet->BlobOf(FBuffer, FField).assign(Data, Data + GetSize());
            const TDataSetState State = FDataSet->GetState();
            if (State != dsCalcFields && State != dsFilter && State != dsNewValue && State != dsInternalCalc)
                FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
        } catch (const std::exception& E) {
            Rtl::HandleException(E);
        }
    }

    std::int64_t Write(const void* Buffer, std::int64_t Count) override
    {
        // Any write marks the stream modified, even one of zero bytes.
        FModified = true;
        return Rtl::TMemoryStream::Write(Buffer, Count);
    }

    void SetSize(std::int64_t NewSize) override
    {
        // Truncating or growing also counts as a modification.
        FModified = true;
        Rtl::TMemoryStream::SetSize(NewSize);
    }

private:
    TMemoryDataSet* FDataSet;
    TField* FField;
    TRecordBuffer FBuffer;
    bool FModified;
};

TMemoryDataSet::TMemoryDataSet(Rtl::TComponent* AOwner) : TDataSet(AOwner)
{
    // A bookmark is the 4-byte row id kept in the info area of each record buffer.
    SetBookmarkSize(sizeof(std::int32_t));
}

TMemoryDataSet::~TMemoryDataSet()
{
    // Destroying is called before Close. Any exception from Close is swallowed so the destructor
    // never throws.
    Destroying();
    try {
        Close();
    } catch (...) {
    }
}

void TMemoryDataSet::AddColumn(const std::string& Name, TFieldType DataType, int Size, bool Required)
{
    // Columns and rows take effect only at the next open, because InternalOpen reads them from
    // here.
    FColumns.push_back({Name, DataType, Size, Required});
}

void TMemoryDataSet::AddRow(std::vector<Rtl::Variant> Values)
{
    FSourceRows.push_back(std::move(Values));
}

// --- opening and layout ----------------------------------------------------------------------

void TMemoryDataSet::InternalInitFieldDefs()
{
    GetFieldDefs().Clear();
    // Field definitions are rebuilt from FColumns on every open, in declaration order, which is
    // also the order of AddRow values.
    for (const TColumn& Column : FColumns) GetFieldDefs().Add(Column.Name, Column.DataType, Column.Size, Column.Required);
}

void TMemoryDataSet::LayOut()
{
    // Value fields get byte offsets and blob fields get slot numbers. Example with 8-byte
    // pointers: an integer field of data size 4, a blob, and a field of data size 8 give offsets
    // 0, slot 0 and 4. FDataSize is 12, the blob pointers start at 12, the nulls at 20 (3 bytes),
    // the info at 23, and the record size is 28.
    const int Count = FieldCount();
    FOffsets.assign(static_cast<std::size_t>(Count), 0);
    FDataSize = 0;
    FBlobCount = 0;
    for (int I = 0; I < Count; ++I) {
        TField* Field = GetFields()[I];
        if (Field->IsBlobField()) {
            FOffsets[static_cast<std::size_t>(I)] = FBlobCount++;
        } else {
            FOffsets[static_cast<std::size_t>(I)] = FDataSize;
            FDataSize += Field->GetDataSize();
        }
    }
    FBlobsOffset = FDataSize;
    FNullsOffset = FBlobsOffset + FBlobCount * static_cast<int>(sizeof(Rtl::TBytes*));
    FInfoOffset = FNullsOffset + Count;
    // The 5 info bytes are the int32 row id followed by the one-byte bookmark flag.
    FRecordSize = FInfoOffset + 5;
}

void TMemoryDataSet::InternalOpen()
{
    // The order matters. Fields must exist and be bound before LayOut reads their data sizes, and
    // both buffers are allocated with the new record size. FRows is rebuilt from FSourceRows each
    // time, so edits from an earlier open do not survive.
    InternalInitFieldDefs();
    CreateFields();
    BindFields(true);
    LayOut();
    FOldBuffer = AllocRecordBuffer();
    FWorkBuffer = AllocRecordBuffer();
    FIsOpen = true;
    FRows.clear();
    // Values go in through the fields, so that they take each field's native format.
    FFilterBuffer = FWorkBuffer;
    for (const auto& Values : FSourceRows) {
        // Each row starts all-null in FWorkBuffer and is written through the fields in dsFilter
        // state, which GetActiveRecBuf maps to FFilterBuffer. SetFieldData then skips the
        // read-only check and the field-change event.
        InternalInitRecord(FWorkBuffer);
        {
            TTempState State(*this, dsFilter);
            // Values beyond the column count are ignored, missing values stay null, and a clear
            // variant also leaves its field null.
            for (std::size_t I = 0; I < Values.size() && I < FColumns.size(); ++I)
                if (!Values[I].IsClear()) FieldByName(FColumns[I].Name)->SetAsVariant(Values[I]);
        }
        TRow Row;
        // FNextId is not reset on open, so ids keep growing across reopenings and stay unique.
        Row.Id = FNextId++;
        BufferToRow(FWorkBuffer, Row);
        FRows.push_back(std::move(Row));
    }
    // The cursor starts before the first row, and the GetRecord call count restarts from this
    // open.
    FCurrent = -1;
    FGetRecordCalls = 0;
}

void TMemoryDataSet::InternalClose()
{
    FIsOpen = false;
    // The buffers are freed while FBlobCount still matches the layout they were allocated with.
    // The fields are unbound and destroyed only afterwards.
    FreeRecordBuffer(FOldBuffer);
    FreeRecordBuffer(FWorkBuffer);
    FFilterBuffer = nullptr;
    FHasOldValues = false;
    FRows.clear();
    FCurrent = -1;
    BindFields(false);
    DestroyFields();
}

// --- record buffers ----------------------------------------------------------------------------

TRecordBuffer TMemoryDataSet::AllocRecordBuffer()
{
    // The buffer is value-initialised to zeros. Each blob slot receives a new heap TBytes pointer,
    // copied bytewise with memcpy because the slot need not be pointer-aligned. FreeRecordBuffer
    // deletes those objects, so every buffer from here must be freed there.
    auto* Buffer = new std::uint8_t[static_cast<std::size_t>(FRecordSize)]();
    for (int I = 0; I < FBlobCount; ++I) {
        auto* Blob = new Rtl::TBytes();
        std::memcpy(Buffer + FBlobsOffset + I * sizeof(Rtl::TBytes*), &Blob, sizeof Blob);
    }
    return Buffer;
}

void TMemoryDataSet::FreeRecordBuffer(TRecordBuffer& Buffer)
{
    // A null buffer is ignored. The reference is nulled afterwards, so freeing twice does nothing.
    if (!Buffer) return;
    for (int I = 0; I < FBlobCount; ++I) {
        Rtl::TBytes* Blob = nullptr;
        std::memcpy(&Blob, Buffer + FBlobsOffset + I * sizeof(Rtl::TBytes*), sizeof Blob);
        delete Blob;
    }
    delete[] Buffer;
    Buffer = nullptr;
}

Rtl::TBytes& TMemoryDataSet::BlobOf(TRecordBuffer Buffer, TField* Field)
{
    Rtl::TBytes* Blob = nullptr;
    // For a blob field, FOffsets holds a slot number rather than a byte offset. The returned
    // reference is the TBytes owned by this buffer.
    const int Slot = FOffsets[static_cast<std::size_t>(Field->GetIndex())];
    std::memcpy(&Blob, Buffer + FBlobsOffset + Slot * sizeof(Rtl::TBytes*), sizeof Blob);
    return *Blob;
}

void TMemoryDataSet::InternalInitRecord(TRecordBuffer Buffer)
{
    // Zeroes the value area and marks every field null. Blob values are emptied but their TBytes
    // objects are kept, and the info bytes are left unchanged.
    std::memset(Buffer, 0, static_cast<std::size_t>(FDataSize));
    std::memset(Buffer + FNullsOffset, 1, static_cast<std::size_t>(FieldCount()));
    for (TField* Field : GetFields())
        if (Field->IsBlobField()) BlobOf(Buffer, Field).clear();
}

void TMemoryDataSet::ClearCalcFields(TRecordBuffer Buffer)
{
    // Only calculated and lookup fields are marked null. Their value bytes stay, but GetFieldData
    // ignores them while the null byte is set.
    for (TField* Field : GetFields())
        if (Field->GetFieldKind() == fkCalculated || Field->GetFieldKind() == fkLookup)
            Buffer[FNullsOffset + Field->GetIndex()] = 1;
}

void TMemoryDataSet::RowToBuffer(const TRow& Row, TRecordBuffer Buffer)
{
    // Row.Data holds the value area followed by the null bytes, so it splits at FDataSize. Blobs
    // are assigned in field order, which matches the slot order LayOut gave them. The flag becomes
    // bfCurrent because the buffer now holds a stored row.
    std::memcpy(Buffer, Row.Data.data(), static_cast<std::size_t>(FDataSize));
    std::memcpy(Buffer + FNullsOffset, Row.Data.data() + FDataSize, static_cast<std::size_t>(FieldCount()));
    int Slot = 0;
    for (TField* Field : GetFields())
        if (Field->IsBlobField()) BlobOf(Buffer, Field) = Row.Blobs[static_cast<std::size_t>(Slot++)];
    const std::int32_t Id = Row.Id;
    std::memcpy(Buffer + FInfoOffset, &Id, sizeof Id);
    Buffer[FInfoOffset + 4] = bfCurrent;
}

void TMemoryDataSet::BufferToRow(TRecordBuffer Buffer, TRow& Row)
{
    // Row.Id is left untouched, and callers set it themselves.
    Row.Data.assign(Buffer, Buffer + FDataSize);
    Row.Data.insert(Row.Data.end(), Buffer + FNullsOffset, Buffer + FNullsOffset + FieldCount());
    Row.Blobs.clear();
    for (TField* Field : GetFields())
        if (Field->IsBlobField()) Row.Blobs.push_back(BlobOf(Buffer, Field));
}

void TMemoryDataSet::CopyBuffer(TRecordBuffer Source, TRecordBuffer Dest)
{
    // Copying goes through a TRow so that Dest keeps its own TBytes objects with copied contents
    // instead of sharing pointers. The id is carried over explicitly, and the flag ends up as
    // bfCurrent.
    TRow Row;
    BufferToRow(Source, Row);
    Row.Id = IdOf(Source);
    RowToBuffer(Row, Dest);
}

int TMemoryDataSet::IdOf(TRecordBuffer Buffer)
{
    std::int32_t Id = 0;
    std::memcpy(&Id, Buffer + FInfoOffset, sizeof Id);
    return Id;
}

int TMemoryDataSet::PositionOfId(int Id) const
{
    // This is a linear search. It returns -1 when no row has the id, for example after that row
    // was deleted.
    for (std::size_t I = 0; I < FRows.size(); ++I)
        if (FRows[I].Id == Id) return static_cast<int>(I);
    return -1;
}

// --- field values ------------------------------------------------------------------------------

TRecordBuffer TMemoryDataSet::GetActiveRecBuf()
{
    // Chooses the buffer that field reads and writes use in the current state. That is the active
    // window record while browsing or editing, the calc buffer during calculation, FFilterBuffer
    // in dsFilter, and in dsOldValue the copy saved by InternalEdit when there is one. An empty
    // dataset gives nullptr, which callers treat as no data.
    switch (GetState()) {
    case dsBrowse: case dsEdit: case dsInsert: case dsNewValue: case dsBlockRead:
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsCalcFields: case dsInternalCalc:
        return CalcBuffer();
    case dsFilter:
        return FFilterBuffer;
    case dsOldValue:
        if (IsEmpty()) return nullptr;
        return FHasOldValues ? FOldBuffer : ActiveBuffer();
    default:
        return nullptr;
    }
}

bool TMemoryDataSet::GetFieldData(TField* Field, void* Buffer)
{
    TRecordBuffer Record = GetActiveRecBuf();
    if (!Record) return false;
    // A blob reports only whether it is non-empty and copies nothing. For other fields a set null
    // byte means no value, and a null Buffer only asks whether a value exists.
    if (Field->IsBlobField()) return !BlobOf(Record, Field).empty();
    const int Index = Field->GetIndex();
    if (Record[FNullsOffset + Index]) return false;
    if (Buffer) std::memcpy(Buffer, Record + FOffsets[static_cast<std::size_t>(Index)], static_cast<std::size_t>(Field->GetDataSize()));
    return true;
}

void TMemoryDataSet::SetFieldData(TField* Field, const void* Buffer)
{
    const TDataSetState State = GetState();
    if (!IsWriteMode(State)) DatabaseError(SNotEditing, this);
    TRecordBuffer Record = GetActiveRecBuf();
    if (!Record) return;
    // Only fields with a positive field number get the read-only check and Validate. Read-only
    // fields can still be written in dsSetKey and dsFilter.
    if (Field->GetFieldNo() > 0) {
        if (Field->GetReadOnly() && State != dsSetKey && State != dsFilter)
            DatabaseErrorFmt(SFieldReadOnly, {Field->GetDisplayName()}, this);
        Field->Validate(Buffer);
    }
    const int Index = Field->GetIndex();
    // A null Buffer marks the field null and leaves the old value bytes in place.
    Record[FNullsOffset + Index] = Buffer ? 0 : 1;
    if (Buffer)
        std::memcpy(Record + FOffsets[static_cast<std::size_t>(Index)], Buffer, static_cast<std::size_t>(Field->GetDataSize()));
    // No field-change event is sent in the calc, filter, new-value and internal-calc states,
    // matching TBlobStream's destructor.
    if (State != dsCalcFields && State != dsFilter && State != dsNewValue && State != dsInternalCalc)
        DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

std::unique_ptr<Rtl::TStream> TMemoryDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode)
{
    // The read-only and editing checks apply only to non-read modes. The stream takes the active
    // buffer at creation, and when that buffer is nullptr it loads and writes back nothing.
    if (Mode != bmRead) {
        if (Field->GetReadOnly() && GetState() != dsFilter) DatabaseErrorFmt(SFieldReadOnly, {Field->GetDisplayName()}, this);
        if (!IsWriteMode(GetState())) DatabaseError(SNotEditing, this);
    }
    return std::make_unique<TBlobStream>(this, Field, GetActiveRecBuf(), Mode);
}

// --- record requests ---------------------------------------------------------------------------

TGetResult TMemoryDataSet::ReadRecord(TRecordBuffer Buffer, TGetMode GetMode)
{
    const int Count = static_cast<int>(FRows.size());
    // FCurrent moves first and is then clamped to -1 or Count, so repeated moves past either end
    // do not drift. Example: with 3 rows and FCurrent 2, gmNext makes it 3 and returns grEOF, and
    // a following gmPrior brings it back to 2. gmCurrent rereads the row without moving.
    if (GetMode == gmNext) ++FCurrent;
    if (GetMode == gmPrior) --FCurrent;
    if (FCurrent < 0) {
        FCurrent = -1;
        return grBOF;
    }
    if (FCurrent >= Count) {
        FCurrent = Count;
        return grEOF;
    }
    RowToBuffer(FRows[static_cast<std::size_t>(FCurrent)], Buffer);
    GetCalcFields(Buffer);
    return grOK;
}

TGetResult TMemoryDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck)
{
    ++FGetRecordCalls;
    // While OnFilterRecord runs, FFilterBuffer points at the record being fetched so the handler
    // reads that candidate. The saved value is restored on every path, including exceptions.
    TRecordBuffer SavedFilterBuffer = FFilterBuffer;
    try {
        if (!GetFiltered() || !GetOnFilterRecord()) return ReadRecord(Buffer, GetMode);
        // A rejected row moves on in the direction asked; the current row cannot move on.
        FFilterBuffer = Buffer;
        TGetResult Result;
        bool Accept = true;
        do {
            Result = ReadRecord(Buffer, GetMode);
            if (Result != grOK) break;
            TTempState State(*this, dsFilter);
            Accept = true;
            GetOnFilterRecord()(this, Accept);
            // A rejected record under gmCurrent ends the loop with grError instead of moving on.
            if (!Accept && GetMode == gmCurrent) Result = grError;
        } while (!Accept && Result == grOK);
        FFilterBuffer = SavedFilterBuffer;
        return Result;
    } catch (...) {
        FFilterBuffer = SavedFilterBuffer;
        // With DoCheck the exception propagates; otherwise it becomes grError.
        if (DoCheck) throw;
        return grError;
    }
}

// --- editing -----------------------------------------------------------------------------------

void TMemoryDataSet::InternalEdit()
{
    // Saves the record as it was before editing, which dsOldValue then reads.
    CopyBuffer(ActiveBuffer(), FOldBuffer);
    FHasOldValues = true;
}

// After an insert or cancel there are no saved old values, so dsOldValue falls back to the active
// buffer.
void TMemoryDataSet::InternalInsert() { FHasOldValues = false; }
void TMemoryDataSet::InternalCancel() { FHasOldValues = false; }

void TMemoryDataSet::InternalPost()
{
    TDataSet::InternalPost();
    TRecordBuffer Buffer = ActiveBuffer();
    if (GetState() == dsEdit) {
        // In dsEdit, the row is found by the id stored in the buffer and overwritten in place,
        // keeping its id.
        const int Position = PositionOfId(IdOf(Buffer));
        if (Position < 0) DatabaseError(SRecordNotFound, this);
        TRow& Row = FRows[static_cast<std::size_t>(Position)];
        const int Id = Row.Id;
        BufferToRow(Buffer, Row);
        Row.Id = Id;
        FCurrent = Position;
    } else {
        // A new row goes at the end by default. It goes at the front when the flag is bfBOF, and
        // before the row whose id the buffer carries when the flag is bfInserted and that row
        // still exists. It always receives a fresh id.
        int Position = static_cast<int>(FRows.size());
        if (GetBookmarkFlag(Buffer) == bfBOF) Position = 0;
        if (GetBookmarkFlag(Buffer) == bfInserted) {
            const int Before = PositionOfId(IdOf(Buffer));
            if (Before >= 0) Position = Before;
        }
        TRow Row;
        BufferToRow(Buffer, Row);
        Row.Id = FNextId++;
        FRows.insert(FRows.begin() + Position, std::move(Row));
        FCurrent = Position;
    }
    FHasOldValues = false;
}

void TMemoryDataSet::InternalDelete()
{
    const int Position = PositionOfId(IdOf(ActiveBuffer()));
    if (Position < 0) DatabaseError(SRecordNotFound, this);
    FRows.erase(FRows.begin() + Position);
    // The cursor stays on the row that moved into the deleted position, or on the new last row. It
    // becomes -1 when the table is now empty (min of 0 and -1).
    FCurrent = std::min(Position, static_cast<int>(FRows.size()) - 1);
}

// --- bookmarks and record numbers --------------------------------------------------------------

void TMemoryDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data)
{
    Data.resize(sizeof(std::int32_t));
    // The bookmark is the 4 id bytes exactly as stored in the buffer.
    std::memcpy(Data.data(), Buffer + FInfoOffset, sizeof(std::int32_t));
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data)
{
    // Bookmarks shorter than 4 bytes are ignored and leave the buffer unchanged.
    if (Data.size() >= sizeof(std::int32_t)) std::memcpy(Buffer + FInfoOffset, Data.data(), sizeof(std::int32_t));
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer Buffer)
{
    return static_cast<TBookmarkFlag>(Buffer[FInfoOffset + 4]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value)
{
    Buffer[FInfoOffset + 4] = static_cast<std::uint8_t>(Value);
}

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& Bookmark)
{
    std::int32_t Id = 0;
    // A bookmark shorter than 4 bytes reads as id 0. Ids start at 1, so it is never found and
    // raises SBookmarkNotFound.
    if (Bookmark.size() >= sizeof Id) std::memcpy(&Id, Bookmark.data(), sizeof Id);
    const int Position = PositionOfId(Id);
    if (Position < 0) DatabaseError(SBookmarkNotFound);
    FCurrent = Position;
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer Buffer)
{
    // A record being inserted carries the id of the row it goes before.
    const int Position = PositionOfId(IdOf(Buffer));
    // If the id is no longer present, the cursor stays where it is.
    if (Position >= 0) FCurrent = Position;
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& Bookmark)
{
    std::int32_t Id = 0;
    if (Bookmark.size() < sizeof Id) return false;
    std::memcpy(&Id, Bookmark.data(), sizeof Id);
    return PositionOfId(Id) >= 0;
}

int TMemoryDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2)
{
    // Compares current row positions rather than ids, so order follows inserts. Short or stale
    // bookmarks map to -1, sort before any valid one, and compare equal to each other.
    auto PositionOf = [this](const TBookmark& B) {
        std::int32_t Id = 0;
        if (B.size() < sizeof Id) return -1;
        std::memcpy(&Id, B.data(), sizeof Id);
        return PositionOfId(Id);
    };
    const int P1 = PositionOf(Bookmark1);
    const int P2 = PositionOf(Bookmark2);
    return P1 < P2 ? -1 : (P1 > P2 ? 1 : 0);
}

int TMemoryDataSet::GetRecNo()
{
    CheckActive();
    TRecordBuffer Buffer = ActiveBuffer();
    // Record numbers are 1-based. The result is -1 for an empty dataset or for an active buffer
    // whose flag is not bfCurrent, such as a record being inserted.
    if (IsEmpty() || GetBookmarkFlag(Buffer) != bfCurrent) return -1;
    return PositionOfId(IdOf(Buffer)) + 1;
}

void TMemoryDataSet::SetRecNo(int Value)
{
    CheckBrowseMode();
    const int Count = static_cast<int>(FRows.size());
    if (Count == 0) return;
    // Out-of-range values are clamped: with 5 rows, 0 goes to 1 and 9 goes to 5. No scroll events
    // fire when the target is already the current record.
    Value = std::clamp(Value, 1, Count);
    if (Value == GetRecNo()) return;
    DoBeforeScroll();
    FCurrent = Value - 1;
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
}

int TMemoryDataSet::GetRecordCount()
{
    CheckActive();
    return static_cast<int>(FRows.size());
}

// --- searching ---------------------------------------------------------------------------------

bool TMemoryDataSet::MatchRow(int Position, const std::vector<TField*>& Fields, const Rtl::Variant& KeyValues,
                              TLocateOptions Options)
{
    // Loads the row into FWorkBuffer. FindRow has pointed FFilterBuffer at that buffer and set
    // dsFilter, so the fields read this row.
    RowToBuffer(FRows[static_cast<std::size_t>(Position)], FWorkBuffer);
    for (std::size_t I = 0; I < Fields.size(); ++I) {
        // A single key field takes KeyValues whole. With several, KeyValues is converted to an
        // array indexed with at, so an array shorter than the field list throws.
        const Rtl::Variant& Key = Fields.size() == 1 ? KeyValues : KeyValues.ToArray().at(I);
        TField* Field = Fields[I];
        if (!IsTextType(Field->GetDataType())) {
            if (!(Field->GetAsVariant() == Key)) return false;
            continue;
        }
        std::string Value = Field->GetAsString();
        const std::string KeyText = Key.IsClear() ? std::string() : Key.ToString();
        // With loPartialKey the value is cut to the key's length, so key "Ab" matches "Abc", and
        // an empty key matches every value.
        if (Options.Contains(loPartialKey)) Value = Value.substr(0, KeyText.size());
        const bool Equal = Options.Contains(loCaseInsensitive) ? Rtl::SameText(Value, KeyText) : Value == KeyText;
        if (!Equal) return false;
    }
    // An empty field list never matches.
    return !Fields.empty();
}

int TMemoryDataSet::FindRow(const std::string& KeyFields, const Rtl::Variant& KeyValues, TLocateOptions Options)
{
    CheckActive();
    std::vector<TField*> Fields;
    // Resolves the field names before the state switch, so an unknown name fails without touching
    // FFilterBuffer.
    GetFieldList(Fields, KeyFields);
    TRecordBuffer SavedFilterBuffer = FFilterBuffer;
    FFilterBuffer = FWorkBuffer;
    TTempState State(*this, dsFilter);
    int Found = -1;
    try {
        // The loop stops at the first matching position, so the lowest one is returned.
        for (int Position = 0; Position < static_cast<int>(FRows.size()) && Found < 0; ++Position)
            if (MatchRow(Position, Fields, KeyValues, Options)) Found = Position;
    } catch (...) {
        FFilterBuffer = SavedFilterBuffer;
        throw;
    }
    FFilterBuffer = SavedFilterBuffer;
    return Found;
}

bool TMemoryDataSet::Locate(const std::string& KeyFields, const Rtl::Variant& KeyValues, TLocateOptions Options)
{
    CheckBrowseMode();
    const int Position = FindRow(KeyFields, KeyValues, Options);
    // When nothing is found there is no scroll and no scroll events.
    if (Position < 0) return false;
    DoBeforeScroll();
    FCurrent = Position;
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

Rtl::Variant TMemoryDataSet::Lookup(const std::string& KeyFields, const Rtl::Variant& KeyValues,
                                    const std::string& ResultFields)
{
    // Lookup always matches exactly and case-sensitively. Calculated fields are computed for the
    // found row, so ResultFields may name them.
    const int Position = FindRow(KeyFields, KeyValues, {});
    if (Position < 0) return Rtl::Variant::Null();
    RowToBuffer(FRows[static_cast<std::size_t>(Position)], FWorkBuffer);
    GetCalcFields(FWorkBuffer);
    TRecordBuffer SavedFilterBuffer = FFilterBuffer;
    FFilterBuffer = FWorkBuffer;
    Rtl::Variant Result;
    try {
        TTempState State(*this, dsFilter);
        Result = GetFieldValue(ResultFields);
    } catch (...) {
        FFilterBuffer = SavedFilterBuffer;
        throw;
    }
    FFilterBuffer = SavedFilterBuffer;
    return Result;
}

}  // namespace QuorvelTest
