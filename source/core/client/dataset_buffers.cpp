// TBaseXDataset: the record-buffer layout, the row cache, field values in record buffers and
// bookmarks.
//
// A record buffer is FRecBufSize bytes:
//   0                    value area, field i at FFieldOffsets[i], its DataSize bytes
//   FNullsBufferOffset   one byte per field: 1 = null
//   FBlobsBufferOffset   FBlobCount TRecBlob slots
//   FRecInfoOffset       int32 row-cache position, then one TBookmarkFlag byte
// A cached row holds the first FRecordSize bytes of that layout.
#include <quorvel/core/client/dataset.h>

#include <algorithm>
#include <cstring>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fields.h>
#include <quorvel/data/fieldtypes.h>

#include "core/client/rowarena.h"

namespace Quorvel {

using namespace Data;

namespace {

// The record info sits after the blob slots with no padding: the row position in bytes 0 to 3, the
// bookmark flag in byte 4, as the accessors below read them.
constexpr int RecInfoSize = 5;  // int32 Index + one byte BookmarkFlag, packed

bool IsStateWithoutFieldChange(TDataSetState State)
{
    // In these states SetFieldData stores a value without sending deFieldChange.
    return State == dsCalcFields || State == dsFilter || State == dsNewValue || State == dsInternalCalc;
}

}  // namespace

// --- slots and record info ---------------------------------------------------------------------

TRecBlob TBaseXDataset::GetBlob(const std::uint8_t* Blobs, int Slot)
{
    TRecBlob Blob;
    // Slot s starts at Blobs + s * sizeof(TRecBlob) in a byte buffer with no alignment, hence
    // memcpy. The result is a copy, so any change must be written back with PutBlob.
    std::memcpy(&Blob, Blobs + static_cast<std::size_t>(Slot) * sizeof(TRecBlob), sizeof(TRecBlob));
    return Blob;
}

void TBaseXDataset::PutBlob(std::uint8_t* Blobs, int Slot, const TRecBlob& Blob)
{
    std::memcpy(Blobs + static_cast<std::size_t>(Slot) * sizeof(TRecBlob), &Blob, sizeof(TRecBlob));
}

std::int32_t TBaseXDataset::GetRecInfoIndex(TRecordBuffer Buffer) const
{
    std::int32_t Index;
    // The record info has no alignment either, so the int32 is copied out rather than read through
    // a cast pointer.
    std::memcpy(&Index, GetBufferRecInfo(Buffer), sizeof Index);
    return Index;
}

void TBaseXDataset::SetRecInfoIndex(TRecordBuffer Buffer, std::int32_t Index) const
{
    std::memcpy(GetBufferRecInfo(Buffer), &Index, sizeof Index);
}

TBookmarkFlag TBaseXDataset::GetBookmarkFlag(TRecordBuffer Buffer)
{
    return static_cast<TBookmarkFlag>(GetBufferRecInfo(Buffer)[sizeof(std::int32_t)]);
}

void TBaseXDataset::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value)
{
    GetBufferRecInfo(Buffer)[sizeof(std::int32_t)] = static_cast<std::uint8_t>(Value);
}

// --- layout ------------------------------------------------------------------------------------

void TBaseXDataset::UpdateCachedInfo()
{
    // Runs once per open, because InternalOpen clears FHasCachedInfo before calling it.
    if (FHasCachedInfo) return;
    FBlobCount = 0;
    const int Count = FieldCount();
    // Both maps start at -1: calculated and lookup fields have no source column, and non-blob
    // fields have no slot.
    FFieldSourceIndex.assign(static_cast<std::size_t>(Count), -1);
    FBlobFieldIndex.assign(static_cast<std::size_t>(Count), -1);
    for (int I = 0; I < Count; ++I) {
        TField* Field = Fields()[I];
        if (Field->GetFieldKind() == fkData) {
            const int Column = FProvider->FieldByName(Field->GetFieldName());
            // Every data field must match a provider column by name, or opening fails with an
            // assertion.
            if (Column == -1) Rtl::AssertionFailed(FormatMsg(SFieldNotInSourceDataset, {Field->GetFieldName()}));
            FFieldSourceIndex[static_cast<std::size_t>(I)] = Column;
        }
        // Slots follow field order. For example, fields Id, Photo, Name, Notes with Photo and
        // Notes as blobs get slots -1, 0, -1, 1, and FBlobCount ends at 2.
        if (Field->IsBlobField()) FBlobFieldIndex[static_cast<std::size_t>(I)] = FBlobCount++;
    }
    FHasCachedInfo = true;
}

// Needs UpdateCachedInfo to have run first, since the fill plan takes its source columns and blob
// slots from there.
void TBaseXDataset::DefineMemData()
{
    const int Count = FieldCount();
    FFieldOffsets.assign(static_cast<std::size_t>(Count), 0);
    FFieldSizes.assign(static_cast<std::size_t>(Count), 0);
    FScratch.assign(static_cast<std::size_t>(Count), Rtl::TBytes());
    FFillPlan.clear();
    FIndexOfFieldNo.clear();
    FFieldList.assign(static_cast<std::size_t>(Count), nullptr);
    int Offset = 0;
    for (int I = 0; I < Count; ++I) {
        TField* Field = Fields()[I];
        const auto Index = static_cast<std::size_t>(I);
        FFieldList[Index] = Field;
        // A negative DataSize counts as 0 bytes.
        const int Size = std::max(Field->DataSize(), 0);
        // Values are packed with no alignment. Sizes 4, 9 and 8 give offsets 0, 4 and 13 and a
        // value area of 21 bytes.
        FFieldOffsets[Index] = Offset;
        FFieldSizes[Index] = Size;
        // Each field gets a scratch array of exactly its size, reused for every row that
        // FillRecordData reads.
        FScratch[Index].assign(static_cast<std::size_t>(Size), 0);
        if (Field->GetFieldKind() == fkData) {
            // ftString reserves 1 terminating byte and ftWideString 2. The min with Size keeps a
            // field of 0 or 1 byte from reserving more than it has.
            const int Terminator = Field->GetDataType() == ftString ? 1 : Field->GetDataType() == ftWideString ? 2 : 0;
            FFillPlan.push_back(TFillColumn{I, FFieldSourceIndex[Index], Offset, Size, std::min(Terminator, Size),
                                            FBlobFieldIndex[Index]});
        }
        // Fields with a positive FieldNo are indexed by that number. The table grows to No + 1
        // entries, the new ones set to -1.
        if (const int No = Field->FieldNo(); No > 0) {
            if (FIndexOfFieldNo.size() <= static_cast<std::size_t>(No)) FIndexOfFieldNo.resize(static_cast<std::size_t>(No) + 1, -1);
            FIndexOfFieldNo[static_cast<std::size_t>(No)] = I;
        }
        Offset += Size;
    }
    FRecordDataSize = Offset;
    // Every field, calculated ones included, has a null byte.
    FRecordNullsSize = Count;
    FRecordBlobsSize = FBlobCount * static_cast<int>(sizeof(TRecBlob));
}

int TBaseXDataset::FieldIndex(TField* Field)
{
    // TField::Index() searches the field list; the column number finds a bound field at once.
    const int No = Field->FieldNo();
    if (No > 0 && static_cast<std::size_t>(No) < FIndexOfFieldNo.size()) {
        const int Index = FIndexOfFieldNo[static_cast<std::size_t>(No)];
        // A table entry is trusted only when it points back to this very field object; in every
        // other case the linear search of Index() decides.
        if (Index >= 0 && FFieldList[static_cast<std::size_t>(Index)] == Field) return Index;
    }
    return Field->Index();
}

// --- record buffers ----------------------------------------------------------------------------

TRecordBuffer TBaseXDataset::AllocRecordBuffer()
{
    // At least RecInfoSize bytes, so that the record info fits even before a layout is defined.
    // The unique_ptr frees the buffer if CreateBlobStreams throws.
    auto Buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(std::max(FRecBufSize, RecInfoSize)));
    CreateBlobStreams(GetBlobsBuffer(Buffer.get()));
    return Buffer.release();
}

void TBaseXDataset::FreeRecordBuffer(TRecordBuffer& Buffer)
{
    // A null buffer is ignored. Setting it to NullBuffer afterwards makes a second call harmless.
    if (!Buffer) return;
    DestroyBlobStreams(GetBlobsBuffer(Buffer));
    delete[] Buffer;
    Buffer = NullBuffer;
}

void TBaseXDataset::InternalInitRecord(TRecordBuffer Buffer)
{
    // A new record has all values zero and null, and its blobs empty but marked loaded, so reading
    // one never triggers a lazy load. The existing streams are kept and only cleared.
    std::memset(Buffer, 0, static_cast<std::size_t>(FRecordDataSize));
    std::memset(GetNullsBuffer(Buffer), 1, static_cast<std::size_t>(FRecordNullsSize));
    std::uint8_t* Blobs = GetBlobsBuffer(Buffer);
    for (int I = 0; I < FBlobCount; ++I) {
        TRecBlob Blob = GetBlob(Blobs, I);
        Blob.BlobSize = 0;
        if (Blob.BlobData) Blob.BlobData->Clear();
        Blob.Loaded = true;
        PutBlob(Blobs, I, Blob);
    }
}

Data::TRecordBuffer TBaseXDataset::GetActiveRecBuf()
{
    // Picks the buffer that field reads and writes use in the current state. States not listed
    // have none.
    switch (GetState()) {
    case dsBrowse: case dsEdit: case dsInsert: case dsNewValue: case dsBlockRead:
        return IsEmpty() ? NullBuffer : ActiveBuffer();
    case dsCalcFields: case dsInternalCalc:
        return CalcBuffer();
    case dsFilter:
        return FFilterBuffer;
    case dsOldValue:
        if (IsEmpty()) return NullBuffer;
        // The saved old-value buffer is used only once fields have been modified; until then the
        // active buffer still holds the old values.
        if (FOldValueBuffer != NullBuffer && !FModifiedFields.empty()) return FOldValueBuffer;
        return ActiveBuffer();
    default:
        return NullBuffer;
    }
}

// --- blob slots --------------------------------------------------------------------------------

void TBaseXDataset::CreateBlobStreams(std::uint8_t* Blobs)
{
    // All slots are emptied first, so that if an allocation below throws, DestroyBlobStreams
    // deletes only the streams already made and meets null pointers elsewhere.
    for (int I = 0; I < FBlobCount; ++I) PutBlob(Blobs, I, TRecBlob{0, nullptr, false});
    try {
        for (int I = 0; I < FBlobCount; ++I) PutBlob(Blobs, I, TRecBlob{0, new Rtl::TMemoryStream, false});
    } catch (...) {
        DestroyBlobStreams(Blobs);
        throw;
    }
}

void TBaseXDataset::DestroyBlobStreams(std::uint8_t* Blobs)
{
    for (int I = 0; I < FBlobCount; ++I) {
        TRecBlob Blob = GetBlob(Blobs, I);
        // The slot is emptied after the delete, so a repeated call finds nothing to free.
        delete Blob.BlobData;
        PutBlob(Blobs, I, TRecBlob{0, nullptr, false});
    }
}

void TBaseXDataset::StreamToBlobBuffer(Rtl::TStream* Stream, TRecBlob& Blob)
{
    // A missing source stream is an assertion failure.
    if (!Stream) Rtl::AssertionFailed("StreamToBlobBuffer: no stream");
    Blob.Loaded = true;
    if (!Blob.BlobData) Blob.BlobData = new Rtl::TMemoryStream;
    Blob.BlobData->Clear();
    Stream->SetPosition(0);
    Blob.BlobData->CopyFrom(*Stream, 0);
    // BlobSize takes the size the slot's stream ended with, stored as an int32.
    Blob.BlobSize = static_cast<std::int32_t>(Blob.BlobData->GetSize());
    Blob.BlobData->SetPosition(0);
}

void TBaseXDataset::CopyBlobs(const std::uint8_t* Source, std::uint8_t* Dest)
{
    for (int I = 0; I < FBlobCount; ++I) {
        TRecBlob From = GetBlob(Source, I);
        TRecBlob To = GetBlob(Dest, I);
        To.BlobSize = From.BlobSize;
        To.Loaded = From.Loaded;
        // A destination without a stream gets one, written back at once so the slot owns it even
        // if the copy below throws.
        if (!To.BlobData) {
            To.BlobData = new Rtl::TMemoryStream;
            PutBlob(Dest, I, To);
        }
        To.BlobData->Clear();
        // An empty source leaves the destination cleared, with the size and loaded flag copied
        // from the source.
        if (From.BlobData && From.BlobData->GetSize() > 0) {
            From.BlobData->SetPosition(0);
            To.BlobData->CopyFrom(*From.BlobData, 0);
            From.BlobData->SetPosition(0);
        }
        To.BlobData->SetPosition(0);
        PutBlob(Dest, I, To);
    }
}

// --- cached rows -------------------------------------------------------------------------------

void TBaseXDataset::InitRecordData(TRecordData& Rec)
{
    // The row memory hands out zero bytes: the value area starts empty.
    Rec.Bytes = FRowArena->Allocate(static_cast<std::size_t>(FRecordSize));
    // The null bytes sit right after the value area and start at 1, so every field is null until
    // FillRecordData reads it.
    std::memset(Rec.Bytes + FRecordDataSize, 1, static_cast<std::size_t>(FRecordNullsSize));
    std::uint8_t* Blobs = Rec.Bytes + FRecordDataSize + FRecordNullsSize;
    // Fresh slots have empty streams; they count as loaded until FillRecordData says otherwise for
    // blob columns.
    CreateBlobStreams(Blobs);
    for (int I = 0; I < FBlobCount; ++I) {
        TRecBlob Blob = GetBlob(Blobs, I);
        Blob.Loaded = true;
        PutBlob(Blobs, I, Blob);
    }
}

void TBaseXDataset::FillRecordData(TRecordData& Rec, TXDatasetProvider& Provider)
{
    std::uint8_t* Data = Rec.Bytes;
    std::uint8_t* Nulls = Data + FRecordDataSize;
    std::uint8_t* Blobs = Nulls + FRecordNullsSize;
    for (const TFillColumn& C : FFillPlan) {
        // For a non-blob column a null value only sets the flag; its value bytes stay zero.
        if (C.BlobSlot < 0) {
            const bool IsNull = Provider.IsNull(C.Column);
            Nulls[C.Field] = IsNull ? 1 : 0;
            if (IsNull) continue;
            Rtl::TBytes& Scratch = FScratch[static_cast<std::size_t>(C.Field)];
            // GetData is given the field's size and the field's scratch array, which must keep
            // exactly that size.
            Provider.GetData(C.Column, Scratch, C.Size);
            // The provider must neither resize nor replace the array.
            if (static_cast<int>(Scratch.size()) != C.Size) Rtl::AssertionFailed("Provider resized the value buffer");
            // A text that fills the buffer is terminated all the same.
            for (int T = 1; T <= C.Terminator; ++T) Scratch[static_cast<std::size_t>(C.Size - T)] = 0;
            if (C.Size > 0) std::memcpy(Data + C.Offset, Scratch.data(), static_cast<std::size_t>(C.Size));
            continue;
        }
        TRecBlob Blob = GetBlob(Blobs, C.BlobSlot);
        // Blob columns start empty and unloaded. With FLazyBlob they stay so until a blob stream
        // asks for them through DoLoadBlob; otherwise they are read now, and StreamToBlobBuffer
        // marks them loaded.
        Blob.BlobSize = 0;
        Blob.Loaded = false;
        if (!FLazyBlob) {
            Rtl::TMemoryStream Stream;
            Provider.BlobToStream(C.Column, Stream);
            StreamToBlobBuffer(&Stream, Blob);
        }
        PutBlob(Blobs, C.BlobSlot, Blob);
    }
}

void TBaseXDataset::AppendProviderRow()
{
    TRecordData Rec;
    // A row joins FMemData only when complete. On any failure the partly built row is released and
    // the exception passes on.
    try {
        InitRecordData(Rec);
        FillRecordData(Rec, *FProvider);
        FMemData.push_back(Rec);
    } catch (...) {
        MemDataRemoved(Rec);
        throw;
    }
}

void TBaseXDataset::MemDataRemoved(TRecordData& Rec)
{
    // An empty record, purged or never built, is skipped. Resetting it to empty is what
    // CopyRowToBuffer later takes as a purged row.
    if (Rec.IsEmpty()) return;
    DestroyBlobStreams(Rec.Bytes + FRecordDataSize + FRecordNullsSize);
    FRowArena->Release(Rec.Bytes);
    Rec = TRecordData{};
}

void TBaseXDataset::ClearMemData()
{
    // The row memory goes all at once below; only the blob streams need a visit per row.
    if (FBlobCount > 0)
        for (TRecordData& Rec : FMemData)
            if (!Rec.IsEmpty()) DestroyBlobStreams(Rec.Bytes + FRecordDataSize + FRecordNullsSize);
    FMemData.clear();
    // FLastPurged goes back to -1, meaning no row of the new cache is purged.
    FRowArena->Clear();
    FLastPurged = -1;
}

void TBaseXDataset::CopyRowToBuffer(int Index, TRecordBuffer Buffer)
{
    const TRecordData& Rec = FMemData[static_cast<std::size_t>(Index)];
    // A row dropped by the unidirectional purge has no content to show; SetRecNo can reach one
    // without passing the purge's own check.
    if (Rec.IsEmpty()) throw EXDatasetUnidirectional();
    // The record info is set first. The memcpy below covers only the values and null bytes, so it
    // stays intact.
    SetRecInfoIndex(Buffer, Index);
    SetBookmarkFlag(Buffer, bfCurrent);
    std::memcpy(Buffer, Rec.Bytes, static_cast<std::size_t>(FRecordDataSize + FRecordNullsSize));
    // Blobs are copied stream by stream, so the buffer never shares a stream with the cached row.
    if (FBlobCount > 0) CopyBlobs(Rec.Bytes + FRecordDataSize + FRecordNullsSize, GetBlobsBuffer(Buffer));
    // Calculated fields are filled in last, from the copied values.
    GetCalcFields(Buffer);
}

// --- field values ------------------------------------------------------------------------------

bool TBaseXDataset::GetFieldData(TField* Field, void* Buffer)
{
    TRecordBuffer RecBuf = GetActiveRecBuf();
    if (RecBuf == NullBuffer) return false;
    const auto Index = static_cast<std::size_t>(FieldIndex(Field));
    bool HasValue;
    // A blob field has a value exactly when its stream is not empty; its null byte is not
    // consulted.
    if (const int Slot = FBlobFieldIndex[Index]; Slot >= 0) {
        const TRecBlob Blob = GetBlob(GetBlobsBuffer(RecBuf), Slot);
        HasValue = Blob.BlobData && Blob.BlobData->GetSize() > 0;
    } else {
        HasValue = GetNullsBuffer(RecBuf)[Index] == 0;
    }
    // With a null Buffer the call only reports whether there is a value. For a blob field the copy
    // takes the field's slice of the value area, not the stream.
    if (HasValue && Buffer)
        std::memcpy(Buffer, RecBuf + FFieldOffsets[Index], static_cast<std::size_t>(FFieldSizes[Index]));
    return HasValue;
}

void TBaseXDataset::SetFieldData(TField* Field, const void* Buffer)
{
    const TDataSetState State = GetState();
    // Writing outside a write state raises SNotEditing.
    if (!IsWriteMode(State)) DatabaseError(SNotEditing, this);
    TRecordBuffer RecBuf = GetActiveRecBuf();
    if (RecBuf == NullBuffer) return;
    // Only fields with a positive FieldNo are checked for read-only, validated and recorded as
    // modified. Read-only fields may still be set in dsSetKey and dsFilter.
    if (Field->FieldNo() > 0) {
        if (Field->GetReadOnly() && State != dsSetKey && State != dsFilter)
            DatabaseErrorFmt(SFieldReadOnly, {Field->GetDisplayName()}, this);
        Field->Validate(Buffer);
        if (std::find(FModifiedFields.begin(), FModifiedFields.end(), Field) == FModifiedFields.end())
            FModifiedFields.push_back(Field);
    }
    const auto Index = static_cast<std::size_t>(FieldIndex(Field));
    // A null Buffer only sets the null byte; the old value bytes stay in place.
    if (!Buffer) {
        GetNullsBuffer(RecBuf)[Index] = 1;
    } else {
        GetNullsBuffer(RecBuf)[Index] = 0;
        std::memcpy(RecBuf + FFieldOffsets[Index], Buffer, static_cast<std::size_t>(FFieldSizes[Index]));
    }
    if (!IsStateWithoutFieldChange(State)) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

// --- bookmarks ---------------------------------------------------------------------------------

namespace {

// The row position a bookmark holds; -1 for one too short to hold any.
std::int32_t BookmarkIndex(const TBookmark& Bookmark)
{
    std::int32_t Index = -1;
    // A bookmark shorter than 4 bytes yields -1; any bytes after the first 4 are ignored.
    if (Bookmark.size() >= sizeof Index) std::memcpy(&Index, Bookmark.data(), sizeof Index);
    return Index;
}

}  // namespace

void TBaseXDataset::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data)
{
    const std::int32_t Index = GetRecInfoIndex(Buffer);
    // Data is grown to 4 bytes when shorter; a longer bookmark keeps its size and only its first 4
    // bytes are overwritten.
    if (Data.size() < sizeof Index) Data.resize(sizeof Index);
    std::memcpy(Data.data(), &Index, sizeof Index);
}

void TBaseXDataset::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data)
{
    SetRecInfoIndex(Buffer, BookmarkIndex(Data));
}

bool TBaseXDataset::BookmarkValid(const TBookmark& Bookmark)
{
    // An empty bookmark and one that holds -1 are both invalid.
    return !Bookmark.empty() && BookmarkIndex(Bookmark) != -1;
}

int TBaseXDataset::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2)
{
    // Empty bookmarks order after any other: two empty ones are equal, an empty second gives -1
    // and an empty first gives 1. Otherwise, with rows 3 and 7, the result is 7 - 3 = 4.
    if (Bookmark1.empty() && Bookmark2.empty()) return 0;
    if (Bookmark2.empty()) return -1;
    if (Bookmark1.empty()) return 1;
    // The second minus the first: positive when the first bookmark's row comes earlier.
    return BookmarkIndex(Bookmark2) - BookmarkIndex(Bookmark1);
}

void TBaseXDataset::InternalGotoBookmark(const TBookmark& Bookmark)
{
    // Going to a bookmark needs a bidirectional dataset.
    CheckBiDirectional();
    const std::int32_t Index = BookmarkIndex(Bookmark);
    // A bookmark holding -1, or one too short to hold a position, raises SBookmarkNotFound.
    if (Index == -1) DatabaseError(SBookmarkNotFound);
    SetCurrent(Index);
}

void TBaseXDataset::InternalSetToRecord(TRecordBuffer Buffer)
{
    // The record's row position becomes a 4-byte bookmark and takes the same path as any other
    // bookmark, including its checks.
    TBookmark Bookmark(sizeof(std::int32_t));
    GetBookmarkData(Buffer, Bookmark);
    InternalGotoBookmark(Bookmark);
}

}  // namespace Quorvel
