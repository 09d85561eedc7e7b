// Blob streams of the dataset engine and the loading of lazily fetched blobs.
#include <quorvel/core/client/blobstream.h>

#include <algorithm>

#include <quorvel/core/client/dataset.h>
#include <quorvel/data/dberrors.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/exceptions.h>

namespace Quorvel {

using namespace Data;

namespace {

// The stream works on internals of TBaseXDataset (blob slots, modified fields), so a field owned
// by any other dataset class is refused with EInvalidOperation.
TBaseXDataset* BlobDataSet(TField* Field)
{
    auto* DataSet = dynamic_cast<TBaseXDataset*>(Field->GetDataSet());
    if (!DataSet) throw Rtl::EInvalidOperation("Invalid class typecast");
    return DataSet;
}

}  // namespace

TXBlobStream::TXBlobStream(TField* Field, TBlobStreamMode Mode) : FField(Field), FDataSet(BlobDataSet(Field))
{
    // Read mode skips both checks. Any writing mode needs a field that is not read-only and a
    // dataset in edit, insert or new-value state, or DatabaseError is raised.
    if (Mode != bmRead) {
        if (FField->GetReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {FField->GetDisplayName()}, FDataSet);
        const TDataSetState State = FDataSet->GetState();
        if (State != dsEdit && State != dsInsert && State != dsNewValue) DatabaseError(SNotEditing, FDataSet);
    }
    FBuffer = FDataSet->GetActiveRecBuf();
    // With no active record the stream stays empty, and since FModified stays false the destructor
    // stores nothing.
    if (FBuffer == TBaseXDataset::NullBuffer) return;
    // Write mode starts empty and marked modified, so even a stream that is never written clears
    // the blob when it is destroyed.
    if (Mode == bmWrite)
        Truncate();
    else
        ReadBlobData();
}

TXBlobStream::~TXBlobStream()
{
    // Changes reach the record only here, when the stream is destroyed.
    if (!FModified || FBuffer == TBaseXDataset::NullBuffer) return;
    // An exception from storing never leaves the destructor. A std::exception goes to the
    // application handler if one is set, and anything else is dropped.
    try {
        StoreBlobData();
    } catch (const std::exception& E) {
        if (Rtl::ApplicationHandleException) Rtl::ApplicationHandleException(E);
    } catch (...) {
    }
}

std::int64_t TXBlobStream::Write(const void* Buffer, std::int64_t Count)
{
    const std::int64_t Written = TMemoryStream::Write(Buffer, Count);
    // A write of 0 bytes still marks the stream modified.
    FModified = true;
    return Written;
}

void TXBlobStream::Truncate()
{
    Clear();
    FModified = true;
}

void TXBlobStream::ReadBlobData()
{
    Clear();
    const int Slot = FDataSet->FBlobFieldIndex[static_cast<std::size_t>(FField->Index())];
    std::uint8_t* Blobs = FDataSet->GetBlobsBuffer(FBuffer);
    // An unloaded blob is fetched through DoLoadBlob, except in insert state, where the row is new
    // and has nothing to fetch.
    if (!TBaseXDataset::GetBlob(Blobs, Slot).Loaded && FDataSet->GetState() != dsInsert)
        FDataSet->DoLoadBlob(FField, FBuffer);
    // The slot is read again because DoLoadBlob rewrote it.
    const TRecBlob Blob = TBaseXDataset::GetBlob(Blobs, Slot);
    if (Blob.Loaded && Blob.BlobSize > 0 && Blob.BlobData) {
        Blob.BlobData->SetPosition(0);
        CopyFrom(*Blob.BlobData, 0);
        // The cached stream is rewound so that the next reader of the slot starts at its first
        // byte.
        Blob.BlobData->SetPosition(0);
    }
    SetPosition(0);
    // Filling the stream from the record is not a change; only later writes or Truncate set
    // FModified.
    FModified = false;
}

void TXBlobStream::StoreBlobData()
{
    const int Slot = FDataSet->FBlobFieldIndex[static_cast<std::size_t>(FField->Index())];
    std::uint8_t* Blobs = FDataSet->GetBlobsBuffer(FBuffer);
    TRecBlob Blob = TBaseXDataset::GetBlob(Blobs, Slot);
    SetPosition(0);
    // StreamToBlobBuffer rewinds this stream itself and marks the slot loaded, so the stored blob
    // is the whole content whatever the current position.
    TBaseXDataset::StreamToBlobBuffer(this, Blob);
    TBaseXDataset::PutBlob(Blobs, Slot, Blob);
    if (auto* BlobField = dynamic_cast<TBlobField*>(FField)) BlobField->SetModified(true);
    auto& Modified = FDataSet->FModifiedFields;
    // A field appears once in FModifiedFields however often its stream is stored.
    if (std::find(Modified.begin(), Modified.end(), FField) == Modified.end()) Modified.push_back(FField);
    FDataSet->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(FField));
}

std::unique_ptr<Rtl::TStream> TBaseXDataset::CreateBlobStream(TField* Field, TBlobStreamMode Mode)
{
    return std::make_unique<TXBlobStream>(Field, Mode);
}

// Fetches a blob that FillRecordData left unloaded because of FLazyBlob. LoadLazyBlob fills a
// temporary stream, and StreamToBlobBuffer copies it into the slot's own stream and marks the slot
// loaded.
void TBaseXDataset::DoLoadBlob(TField* Field, TRecordBuffer Buffer)
{
    Rtl::TMemoryStream Stream;
    LoadLazyBlob(Stream, Field);
    Stream.SetPosition(0);
    const int Slot = FBlobFieldIndex[static_cast<std::size_t>(Field->Index())];
    std::uint8_t* Blobs = GetBlobsBuffer(Buffer);
    TRecBlob Blob = GetBlob(Blobs, Slot);
    StreamToBlobBuffer(&Stream, Blob);
    PutBlob(Blobs, Slot, Blob);
}

}  // namespace Quorvel
