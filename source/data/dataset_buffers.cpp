// TDataSet: the record window (buffers, shifting, filling), navigation, resynchronisation,
// bookmarks and record numbers.
#include <quorvel/data/dataset.h>

#include <algorithm>
#include <cstring>

#include <quorvel/data/datalink.h>
#include <quorvel/data/dberrors.h>

#include "dataset_internal.h"

namespace Data {

namespace {

// Calls Action for every data link that is looking through DataSources.
template <typename TAction>
void ForEachDataLink(const std::vector<TDataSource*>& DataSources, TAction&& Action)
{
    // Sources are visited in order, and within each source its links are visited in the order
    // DataLinks() gives them. Action gets each link by reference, so it may change the link's
    // fields.
    for (TDataSource* Source : DataSources)
        for (TDataLink* Link : Source->DataLinks()) Action(*Link);
}

}  // namespace

// --- record storage defaults -------------------------------------------------------------------

TRecordBuffer TDataSet::AllocRecordBuffer()
{
    // A descendant that keeps the default size of 0 still gets a one-byte, zero-filled buffer, so
    // every slot in FBuffers is non-null and can be rotated and handed to the Internal* hooks.
    const int Size = std::max(GetRecordSize(), 1);
    auto* Buffer = new std::uint8_t[static_cast<std::size_t>(Size)];
    std::memset(Buffer, 0, static_cast<std::size_t>(Size));
    return Buffer;
}

// The caller's pointer is cleared as well, so a slot that was freed is null rather than dangling.
void TDataSet::FreeRecordBuffer(TRecordBuffer& Buffer)
{
    delete[] Buffer;
    Buffer = nullptr;
}

// Defaults that do nothing: with them the record size is 0, every buffer reports bfCurrent, and
// bookmarks carry no data.
int TDataSet::GetRecordSize() { return 0; }
void TDataSet::InternalInitRecord(TRecordBuffer) {}
void TDataSet::InternalAddRecord(TRecordBuffer, bool) {}
void TDataSet::InternalGotoBookmark(const TBookmark&) {}
void TDataSet::InternalSetToRecord(TRecordBuffer) {}
void TDataSet::GetBookmarkData(TRecordBuffer, TBookmark&) {}
void TDataSet::SetBookmarkData(TRecordBuffer, const TBookmark&) {}
TBookmarkFlag TDataSet::GetBookmarkFlag(TRecordBuffer) { return bfCurrent; }
void TDataSet::SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {}

// --- the window --------------------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveBuffer() const
{
    // Out of range gives null rather than touching FBuffers, for example before any buffers have
    // been allocated.
    const auto Index = static_cast<std::size_t>(FActiveRecord);
    return Index < FBuffers.size() ? FBuffers[Index] : nullptr;
}

TRecordBuffer TDataSet::TempBuffer() const
{
    // The slot just past the filled records is the spare one that GetNextRecord, GetPriorRecord
    // and Resync read into. With FBufferCount 5 and a full window, FRecordCount is 5 and the spare
    // is slot 5, the extra one that SetBufferCount allocates.
    const auto Index = static_cast<std::size_t>(FRecordCount);
    return Index < FBuffers.size() ? FBuffers[Index] : nullptr;
}

void TDataSet::SetBufListSize(int Value)
{
    // Growing appends fresh buffers and shrinking frees from the back, so the buffers in slots
    // below Wanted keep their contents and order.
    const auto Wanted = static_cast<std::size_t>(Value);
    while (FBuffers.size() < Wanted) {
        FBuffers.reserve(Wanted);
        FBuffers.push_back(AllocRecordBuffer());
    }
    while (FBuffers.size() > Wanted) {
        TRecordBuffer Buffer = FBuffers.back();
        FBuffers.pop_back();
        FreeRecordBuffer(Buffer);
    }
}

void TDataSet::UpdateBufferCount()
{
    // The window is as large as the largest FBufferCount any link asks for, and never smaller than
    // 1.
    if (ComponentState().Contains(Rtl::csDestroying) || !IsCursorOpen()) return;
    int MaxBufferCount = 1;
    ForEachDataLink(FDataSources, [&](TDataLink& Link) { MaxBufferCount = std::max(MaxBufferCount, Link.FBufferCount); });
    SetBufferCount(MaxBufferCount);
}

void TDataSet::SetBufferCount(int Value)
{
    // Neither the window nor the links change when the size is the same.
    if (FBufferCount == Value) return;
    auto AdjustFirstRecord = [this](int Delta) {
        if (Delta == 0) return;
        ForEachDataLink(FDataSources, [&](TDataLink& Link) {
            if (Link.FActive) Link.FFirstRecord += Delta;
        });
    };
    // Delta is the smaller of the active record and the first record of every active link. Buffers
    // from Delta on shift down to slot 0. Example: FActiveRecord 6, a link's first record 4, Value
    // 3 gives Delta 4, so buffers 4..6 become 0..2 and FActiveRecord becomes 2.
    if (FBufferCount > Value && FRecordCount > 0) {
        // Keep the active record and every link's first record inside the smaller window.
        int Delta = FActiveRecord;
        ForEachDataLink(FDataSources, [&](TDataLink& Link) {
            if (Link.FActive && Link.FFirstRecord < Delta) Delta = Link.FFirstRecord;
        });
        for (int I = 0; I < Value; ++I) MoveBuffer(I + Delta, I);
        FActiveRecord -= Delta;
        FRecordCount = std::min(FRecordCount - Delta, Value);
        // A cursor on a record that fell out of the window is somewhere unknown now.
        if (FCurrentRecord != -1) FCurrentRecord -= Delta;
        if (FCurrentRecord < 0 || FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
        AdjustFirstRecord(-Delta);
    }
    // One slot more than the window holds the spare buffer used for reading.
    SetBufListSize(Value + 1);
    FBufferCount = Value;
    // Records read backwards go in at slot 0, so each link's first record moves up by the number
    // of records GetPriorRecords added.
    if (!ComponentState().Contains(Rtl::csDestroying)) {
        GetNextRecords();
        AdjustFirstRecord(GetPriorRecords());
    }
}

// Only buffer pointers move, never record data. The buffer at CurIndex lands at NewIndex and the
// ones between shift one place toward CurIndex: (0,3) turns A B C D into B C D A, and (3,0) turns
// it into D A B C.
void TDataSet::MoveBuffer(int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex) return;
    auto Begin = FBuffers.begin();
    if (CurIndex < NewIndex)
        std::rotate(Begin + CurIndex, Begin + CurIndex + 1, Begin + NewIndex + 1);
    else
        std::rotate(Begin + NewIndex, Begin + CurIndex, Begin + CurIndex + 1);
}

void TDataSet::ClearBuffers()
{
    // The buffers stay allocated; only the counters are reset. BOF and EOF both true marks an
    // empty window, and FCurrentRecord -1 means the descendant's cursor is not tied to any slot.
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

void TDataSet::ActivateBuffers()
{
    // The caller has already put the one record in slot 0, which is the spare slot while
    // FRecordCount is 0.
    FRecordCount = 1;
    FActiveRecord = 0;
    FBOF = false;
    FEOF = false;
}

void TDataSet::SetCurrentRecord(int Index)
{
    // The buffer's flag decides how the descendant's cursor reaches it: a real or inserted record
    // is positioned directly, and a BOF or EOF placeholder goes to the first or last record. A
    // forward-only cursor cannot be moved, so only the index is recorded. Index must be a valid
    // slot.
    if (FCurrentRecord == Index) return;
    if (!FIsUniDirectional) {
        TRecordBuffer Buffer = FBuffers[static_cast<std::size_t>(Index)];
        switch (GetBookmarkFlag(Buffer)) {
        case bfCurrent:
        case bfInserted:
            InternalSetToRecord(Buffer);
            break;
        case bfBOF:
            InternalFirst();
            break;
        case bfEOF:
            InternalLast();
            break;
        }
    }
    FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos()
{
    // The descendant's cursor is brought onto the active record before an operation that works on
    // "the current record".
    if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord()
{
    // The cursor is first put on the last record in the window, so that the next read continues
    // from it.
    TGetMode GetMode = gmNext;
    if (FRecordCount > 0) {
        SetCurrentRecord(FRecordCount - 1);
        // The record being inserted is not in the descendant's data yet: its cursor still
        // sits on the record that follows it.
        if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            GetMode = gmCurrent;
    }
    // The record is read into the spare slot. On success: an empty window becomes one record; a
    // window with room grows by one; a full window rotates its oldest buffer to the end, which
    // makes it the new spare and shifts every record down one slot.
    const bool Result = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], GetMode, true) == grOK;
    if (Result) {
        if (FRecordCount == 0)
            ActivateBuffers();
        else if (FRecordCount < FBufferCount)
            ++FRecordCount;
        else
            MoveBuffer(0, FRecordCount);
        FCurrentRecord = FRecordCount - 1;
    } else {
        // On failure the counters and buffers are left as they were.
        CursorPosChanged();
    }
    return Result;
}

// A backward read needs a cursor that can go back. The cursor is put on the first record in the
// window first.
bool TDataSet::GetPriorRecord()
{
    CheckBiDirectional();
    if (FRecordCount > 0) SetCurrentRecord(0);
    const bool Result = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, true) == grOK;
    if (Result) {
        if (FRecordCount == 0) {
            ActivateBuffers();
        } else {
            // The record just read moves to slot 0. With room, the count and FActiveRecord both
            // rise because the active record is now one slot higher: count 3 with active 1 becomes
            // count 4 with active 2. In a full window the last record drops into the spare slot.
            MoveBuffer(FRecordCount, 0);
            if (FRecordCount < FBufferCount) {
                ++FRecordCount;
                ++FActiveRecord;
            }
        }
        FCurrentRecord = 0;
    } else {
        CursorPosChanged();
    }
    return Result;
}

int TDataSet::GetNextRecords()
{
    int Result = 0;
    while (FRecordCount < FBufferCount && GetNextRecord()) ++Result;
    return Result;
}

int TDataSet::GetPriorRecords()
{
    int Result = 0;
    // An empty window has nothing before it; asking would also fail on a unidirectional cursor.
    if (FRecordCount == 0) return 0;
    while (FRecordCount < FBufferCount && GetPriorRecord()) ++Result;
    return Result;
}

// --- navigation --------------------------------------------------------------------------------

void TDataSet::First()
{
    // Pending edits are posted or cancelled before the window is thrown away.
    CheckBrowseMode();
    DoBeforeScroll();
    bool Reopened = false;
    // If the forward-only cursor is still at BOF, its window already starts at the first record
    // and is kept as it is.
    if (FIsUniDirectional) {
        // A forward-only cursor can only start over by opening again.
        if (!FBOF) {
            Close();
            Open();
        }
        Reopened = true;
    } else {
        ClearBuffers();
    }
    Detail::TryFinally(
        [&] {
            // Reopening has already read the first records.
            if (!Reopened) {
                InternalFirst();
                GetNextRecord();
                GetNextRecords();
            }
        },
        [&] {
            // BOF, the change event and the after-scroll event happen even when reading throws.
            FBOF = true;
            DataEvent(deDataSetChange, 0);
            DoAfterScroll();
        });
}

void TDataSet::Last()
{
    CheckBiDirectional();
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    Detail::TryFinally(
        [&] {
            // GetPriorRecord reads the last record into the empty window, and GetPriorRecords then
            // fills the window backwards from it.
            InternalLast();
            GetPriorRecord();
            GetPriorRecords();
        },
        [&] {
            FEOF = true;
            DataEvent(deDataSetChange, 0);
            DoAfterScroll();
        });
}

int TDataSet::MoveBy(int Distance)
{
    CheckBrowseMode();
    int Result = 0;
    DoBeforeScroll();
    // Nothing moves, and Result stays 0, when asked to go forward at EOF or backward at BOF. The
    // before-scroll event has still fired by then.
    if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
        FBOF = false;
        FEOF = false;
        int ScrollCount = 0;
        Detail::TryFinally(
            [&] {
                while (Distance > 0) {
                    if (FActiveRecord < FRecordCount - 1) {
                        ++FActiveRecord;
                    } else {
                        // A read into a full window shifts every buffer one slot. ScrollCount
                        // totals these shifts for the links: minus one per forward read, plus one
                        // per backward read. Example: a full 3-record window with the active
                        // record at slot 2 and MoveBy(2) reads twice, so ScrollCount is -2 and
                        // Result is 2.
                        const int Shift = FRecordCount < FBufferCount ? 0 : 1;
                        if (!GetNextRecord()) {
                            FEOF = true;
                            break;
                        }
                        ScrollCount -= Shift;
                    }
                    --Distance;
                    ++Result;
                }
                while (Distance < 0) {
                    if (FActiveRecord > 0) {
                        --FActiveRecord;
                    } else {
                        const int Shift = FRecordCount < FBufferCount ? 0 : 1;
                        if (!GetPriorRecord()) {
                            FBOF = true;
                            break;
                        }
                        ScrollCount += Shift;
                    }
                    ++Distance;
                    --Result;
                }
            },
            [&] {
                // The links get the scroll count even if a read throws part way through the move.
                DataEvent(deDataSetScroll, ScrollCount);
                DoAfterScroll();
            });
    }
    return Result;
}

void TDataSet::Resync(TResyncMode Mode)
{
    // The spare slot is the scratch buffer for finding where the cursor now is.
    if (FIsUniDirectional || FBuffers.empty()) return;
    TRecordBuffer Scratch = FBuffers[static_cast<std::size_t>(FRecordCount)];
    // With rmExact the cursor must still be on a record, or an error is raised. Without it, Resync
    // tries the current record, then the next, then the previous. If none of them is found the
    // data set is empty and the window is cleared.
    if (Mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(Scratch, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
    } else if (GetRecord(Scratch, gmCurrent, false) != grOK && GetRecord(Scratch, gmNext, false) != grOK &&
               GetRecord(Scratch, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // This must be worked out before ActivateBuffers resets FActiveRecord. rmCenter with 5 buffers
    // reads (5-1)/2 = 2 records before the one found; otherwise the found record stays at the slot
    // it was active in.
    int Count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    // The found record becomes the only one in the window. Each GetPriorRecord that follows raises
    // FActiveRecord, so the active record stays on it.
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    FCurrentRecord = 0;  // the cursor is on the record just read
    Detail::TryFinally(
        [&] {
            while (Count > 0 && GetPriorRecord()) --Count;
            GetNextRecords();
            GetPriorRecords();
        },
        [&] { DataEvent(deDataSetChange, 0); });
}

// --- bookmarks ---------------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() const
{
    // A bookmark exists only for a real record. An inserted record or a BOF/EOF placeholder in the
    // active buffer has none. GetBookmarkFlag is not const, hence the cast.
    return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
           const_cast<TDataSet*>(this)->GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark()
{
    // When no bookmark is available the result is empty, and GotoBookmark ignores an empty
    // bookmark.
    if (!BookmarkAvailable()) return {};
    TBookmark Result(static_cast<std::size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), Result);
    return Result;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark)
{
    // An empty bookmark is ignored, so no events fire.
    if (Bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    // The descendant positions its cursor. Resync then rebuilds the window with that record in the
    // middle, and raises SRecordNotFound if the cursor is not on a record.
    InternalGotoBookmark(Bookmark);
    Resync(TResyncMode{rmExact, rmCenter});
    DoAfterScroll();
}

// Defaults: no bookmark is valid and all bookmarks compare equal.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }
int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// --- record numbers ----------------------------------------------------------------------------

int TDataSet::GetRecNo() { return -1; }
void TDataSet::SetRecNo(int) {}
int TDataSet::GetRecordCount() { return -1; }
bool TDataSet::IsSequenced() { return true; }

}  // namespace Data
