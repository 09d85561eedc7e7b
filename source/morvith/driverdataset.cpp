/*
 * A forward-only dataset over a driver result. Opening calls OpenResult and DescribeResult, builds
 * field definitions with unique names, and lays out a fixed-size record buffer. Each GetRecord
 * fetches the next row between LockRow and UnlockRow, copies its column values into the buffer
 * with a presence flag per column, then fills calculated fields and applies the filter event. Blob
 * contents are not kept in the buffer; CreateBlobStream reads them from the driver, and only while
 * the buffer holds the latest row. Only calculated fields can be written.
 */
#include "driverdataset.h"

#include <algorithm>
#include <cstring>

#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>
#include <quorvel/morvith/errors.h>

namespace Morvith {

using namespace Data;

namespace {

// Record buffer header: the number of the row it holds, then one flag per column (1 = a value).
constexpr int RowNoSize = sizeof(std::int64_t);

// Rounds up to a multiple of 8, so 9 becomes 16 and 16 stays 16.
int AlignUp(int N) { return (N + 7) & ~7; }

std::int64_t RowNoOf(const TRecordBuffer Buffer)
{
    std::int64_t R;
    std::memcpy(&R, Buffer, sizeof R);
    return R;
}

// A field name for column Index that no earlier column has (results may repeat or omit names).
std::string UniqueName(const TFieldDefs& Defs, const std::string& Name, int Index)
{
    // An empty name at Index 2 becomes "COLUMN3". If "ID" is already taken, the name becomes
    // "ID_1", then "ID_2", and so on until IndexOf finds no match.
    const std::string Base = Name.empty() ? "COLUMN" + std::to_string(Index + 1) : Name;
    std::string Result = Base;
    for (int N = 1; Defs.IndexOf(Result) >= 0; ++N) Result = Base + "_" + std::to_string(N);
    return Result;
}

}  // namespace

TDriverDataSet::TDriverDataSet() : TDataSet(nullptr) { SetUniDirectional(true); }

void TDriverDataSet::ResetFieldDefs()
{
    FColumns.clear();
    FColumnsKnown = false;
    FieldDefs().Clear();
    FieldDefs().SetUpdated(false);
}

// The result is described only once until ResetFieldDefs. Later calls rebuild the definitions only
// when they are no longer marked updated or their count no longer matches the columns.
void TDriverDataSet::InternalInitFieldDefs()
{
    if (!FColumnsKnown) {
        DescribeResult(FColumns);
        FColumnsKnown = true;
    } else if (FieldDefs().GetUpdated() && FieldDefs().Count() == static_cast<int>(FColumns.size())) {
        return;
    }
    TFieldDefs& Defs = FieldDefs();
    Defs.Clear();
    for (std::size_t I = 0; I < FColumns.size(); ++I) {
        const TColumnInfo& C = FColumns[I];
        TFieldDef* Def = Defs.Add(UniqueName(Defs, C.Name, static_cast<int>(I)), C.DataType, C.Size, C.Required);
        Def->SetPrecision(C.Precision);
    }
    Defs.SetUpdated(true);
}

// The order matters. The result is opened before the columns are described. BuildLayout comes last
// because it reads FieldNo and DataSize from fields, which exist only after CreateFields and
// BindFields.
void TDriverDataSet::InternalOpen()
{
    OpenResult();
    FCursorOpen = true;
    FRowNo = 0;
    InternalInitFieldDefs();
    if (GetDefaultFields()) CreateFields();
    BindFields(true);
    BuildLayout();
}

void TDriverDataSet::InternalClose()
{
    // CloseResult runs only after a successful open, so closing after a failed open skips it.
    if (FCursorOpen) CloseResult();
    FCursorOpen = false;
    BindFields(false);
    if (GetDefaultFields()) DestroyFields();
    FSlots.clear();
    FCalcSlots.clear();
    FRecordSize = 0;
}

void TDriverDataSet::BuildLayout()
{
    const int Count = static_cast<int>(FColumns.size());
    // The header holds the 8-byte row number plus one flag byte per column, aligned. With an
    // ftInteger, an ftString of Size 10 and a blob, data starts at 16. The integer uses 16 to 24,
    // the string's 11 bytes use 24 to 40, and the blob slot at 40 takes no space, so FCalcOffset
    // is 40.
    int Offset = AlignUp(RowNoSize + Count);
    FSlots.assign(FColumns.size(), TSlot{});
    for (int I = 0; I < Count; ++I) {
        const TColumnInfo& C = FColumns[static_cast<std::size_t>(I)];
        TSlot& Slot = FSlots[static_cast<std::size_t>(I)];
        Slot.Blob = IsBlobType(C.DataType);
        Slot.DataSize = Slot.Blob ? 0 : NativeDataSize(C.DataType, C.Size);
        Slot.Offset = Offset;
        Slot.CopySize = Slot.DataSize;
        Offset += AlignUp(Slot.DataSize);
    }
    FCalcOffset = Offset;
    FCalcSlots.clear();
    for (TField* Field : Fields()) {
        const int No = Field->FieldNo();
        if (No > 0 && static_cast<std::size_t>(No) <= FSlots.size()) {
            // A persistent field may be smaller than its column; GetFieldData must not overrun it.
            TSlot& Slot = FSlots[static_cast<std::size_t>(No - 1)];
            Slot.CopySize = std::min(Slot.DataSize, Field->DataSize());
        }
        // Fields without a column number get a calculated slot after the columns: one flag byte
        // followed by the field's data, with the total aligned.
        if (No > 0) continue;
        FCalcSlots.push_back(TCalcSlot{Field, Offset, Field->DataSize()});
        Offset += AlignUp(1 + Field->DataSize());
    }
    FRecordSize = Offset;
}

TRecordBuffer TDriverDataSet::AllocRecordBuffer()
{
    // The buffer is zero-filled, so every flag starts at "no value". It has at least one byte even
    // when the layout is empty.
    auto* Buffer = new std::uint8_t[static_cast<std::size_t>(std::max(FRecordSize, 1))]();
    return Buffer;
}

void TDriverDataSet::FreeRecordBuffer(TRecordBuffer& Buffer)
{
    delete[] Buffer;
    Buffer = nullptr;
}

// The row number is stamped first so that GetRecord with gmCurrent and CreateBlobStream can
// recognise a stale buffer. For blob columns only the presence flag is set; for other columns
// ReadValue writes the data and returns the flag.
void TDriverDataSet::ReadRow(TRecordBuffer Buffer)
{
    std::memcpy(Buffer, &FRowNo, sizeof FRowNo);
    std::uint8_t* Flags = Buffer + RowNoSize;
    const int Count = static_cast<int>(FSlots.size());
    for (int I = 0; I < Count; ++I) {
        const TSlot& Slot = FSlots[static_cast<std::size_t>(I)];
        const TColumnInfo& C = FColumns[static_cast<std::size_t>(I)];
        Flags[I] = Slot.Blob ? !IsNull(I) : ReadValue(I, C, Slot.DataSize, Buffer + Slot.Offset);
    }
}

// Switches to dsFilter and points FFilterBuffer at the candidate row, so GetFieldData in the event
// reads that row. The state and buffer are restored whether the event returns or throws.
bool TDriverDataSet::AcceptRecord(TRecordBuffer Buffer)
{
    if (!GetFiltered() || !GetOnFilterRecord()) return true;
    bool Accept = true;
    FFilterBuffer = Buffer;
    const TDataSetState Saved = SetTempState(dsFilter);
    try {
        GetOnFilterRecord()(this, Accept);
    } catch (...) {
        RestoreState(Saved);
        FFilterBuffer = nullptr;
        throw;
    }
    RestoreState(Saved);
    FFilterBuffer = nullptr;
    return Accept;
}

// gmPrior always gives BOF. gmCurrent succeeds only if the buffer holds the latest fetched row.
// Otherwise rows are fetched until the filter accepts one or the result ends. Rows the filter
// rejects still advance FRowNo. The row lock covers only the fetch and copy; calculated fields and
// the filter run after it is released.
TGetResult TDriverDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck)
{
    if (GetMode == gmPrior) return grBOF;
    if (GetMode == gmCurrent) return FRowNo > 0 && RowNoOf(Buffer) == FRowNo ? grOK : grError;
    try {
        for (;;) {
            LockRow();
            try {
                if (!FetchRow()) {
                    UnlockRow();
                    return grEOF;
                }
                ++FRowNo;
                ReadRow(Buffer);
            } catch (...) {
                UnlockRow();
                throw;
            }
            UnlockRow();
            if (!FCalcSlots.empty()) GetCalcFields(Buffer);
            if (AcceptRecord(Buffer)) return grOK;
        }
    } catch (...) {
        // With DoCheck false, any exception becomes grError instead of propagating.
        if (DoCheck) throw;
        return grError;
    }
}

// Nothing to do: the cursor cannot be repositioned.
void TDriverDataSet::InternalFirst() {}
void TDriverDataSet::InternalLast() {}
void TDriverDataSet::InternalHandleException() { TDataSet::InternalHandleException(); }

// Clears the flags and data of every calculated slot.
void TDriverDataSet::ClearCalcFields(TRecordBuffer Buffer)
{
    if (Buffer && FRecordSize > FCalcOffset)
        std::memset(Buffer + FCalcOffset, 0, static_cast<std::size_t>(FRecordSize - FCalcOffset));
}

TRecordBuffer TDriverDataSet::CurrentRecordBuffer() const
{
    switch (GetState()) {
        case dsCalcFields:
        case dsInternalCalc: return CalcBuffer();
        case dsFilter: return FFilterBuffer;
        default: return IsEmpty() ? nullptr : ActiveBuffer();
    }
}

const TDriverDataSet::TCalcSlot* TDriverDataSet::FindCalcSlot(const TField* Field) const
{
    for (const TCalcSlot& Slot : FCalcSlots)
        if (Slot.Field == Field) return &Slot;
    return nullptr;
}

bool TDriverDataSet::GetFieldData(TField* Field, void* Buffer)
{
    // Browsing is the path every value of every row takes.
    const TRecordBuffer Rec = GetState() == dsBrowse ? (IsEmpty() ? nullptr : ActiveBuffer()) : CurrentRecordBuffer();
    if (!Rec) return false;
    const int No = Field->FieldNo();
    if (No <= 0) {
        const TCalcSlot* Slot = FindCalcSlot(Field);
        // A zero flag byte marks a calculated field as having no value.
        if (!Slot || Rec[Slot->Offset] == 0) return false;
        if (Buffer) std::memcpy(Buffer, Rec + Slot->Offset + 1, static_cast<std::size_t>(Slot->DataSize));
        return true;
    }
    const auto Col = static_cast<std::size_t>(No - 1);
    if (Col >= FSlots.size() || Rec[RowNoSize + Col] == 0) return false;
    const TSlot& Slot = FSlots[Col];
    // CopySize may be smaller than the column's slot when a persistent field has a smaller
    // DataSize.
    if (Buffer) std::memcpy(Buffer, Rec + Slot.Offset, static_cast<std::size_t>(Slot.CopySize));
    return true;
}

// Writing is allowed only for calculated fields, and only while they are being computed. Every
// other write is reported as SDataSetReadOnly. A null Buffer clears the flag and leaves the old
// bytes in place.
void TDriverDataSet::SetFieldData(TField* Field, const void* Buffer)
{
    const TCalcSlot* Slot = Field->FieldNo() <= 0 ? FindCalcSlot(Field) : nullptr;
    const TRecordBuffer Rec = CurrentRecordBuffer();
    if (!Slot || !Rec || (GetState() != dsCalcFields && GetState() != dsInternalCalc))
        DatabaseError(SDataSetReadOnly, this);
    Rec[Slot->Offset] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(Rec + Slot->Offset + 1, Buffer, static_cast<std::size_t>(Slot->DataSize));
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
}

std::unique_ptr<Rtl::TStream> TDriverDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode)
{
    // Fields outside the columns and null blobs give an empty stream. A blob whose row has already
    // been passed cannot be fetched again, so it throws.
    if (Mode != bmRead) DatabaseError(SDataSetReadOnly, this);
    auto Stream = std::make_unique<Rtl::TMemoryStream>();
    const TRecordBuffer Rec = CurrentRecordBuffer();
    const int No = Field->FieldNo();
    if (!Rec || No <= 0 || static_cast<std::size_t>(No) > FSlots.size() || Rec[RowNoSize + No - 1] == 0)
        return Stream;
    if (RowNoOf(Rec) != FRowNo || !FCursorOpen)
        throw EDBError("The blob of field '" + Field->GetDisplayName() +
                       "' belongs to an earlier row, which a forward-only dataset no longer holds");
    const auto Col = static_cast<std::size_t>(No - 1);
    // FBlobScratch is reused across calls. Its contents are copied into the stream, and the
    // position is rewound so callers read from the start.
    if (ReadBlob(No - 1, FColumns[Col], FBlobScratch) && !FBlobScratch.empty()) {
        Stream->WriteBuffer(FBlobScratch.data(), static_cast<std::int64_t>(FBlobScratch.size()));
        Stream->SetPosition(0);
    }
    return Stream;
}

}  // namespace Morvith
