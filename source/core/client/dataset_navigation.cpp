// TBaseXDataset: opening and closing, fetching rows from the provider into the row cache,
// answering record requests from the cache, cursor moves, the unidirectional purge, refresh.
#include <quorvel/core/client/dataset.h>

#include <algorithm>
#include <climits>
#include <exception>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>
#include <quorvel/data/params.h>
#include <quorvel/rtl/sysutils.h>

namespace Quorvel {

using namespace Data;

void TBaseXDataset::CheckDatabase() const
{
    if (!FDatabase) throw Rtl::Exception(SDatabaseNotSet);
}

// --- opening and closing ---------------------------------------------------------------------

void TBaseXDataset::StartFetching()
{
    FCurrentFirstRow = 0;
    ClearMemData();
    DataEvent(dePropertyChange, 0);
    FFetching = true;
}

void TBaseXDataset::InternalOpen()
{
    CheckDatabase();
    StartFetching();
    FCurrent = -1;
    FHasCachedInfo = false;
    FIsOpen = true;
    // A provider whose creation failed earlier is asked for again rather than dereferenced.
    if (!FProvider) UpdateProvider();
    if (IsPaged())
        OpenPagedProvider();
    else
        OpenProvider(0, 0);
    InternalInitFieldDefs();
    CreateFields();
    BindFields(true);
    UpdateCachedInfo();
    DefineMemData();
    FRecordSize = FRecordDataSize + FRecordNullsSize + FRecordBlobsSize;
    FNullsBufferOffset = FRecordDataSize;
    FBlobsBufferOffset = FRecordDataSize + FRecordNullsSize;
    FRecInfoOffset = FRecordSize;
    FRecBufSize = FRecordSize + 5;  // the record info: int32 row position and one flag byte
    FOldValueBuffer = AllocRecordBuffer();
}

void TBaseXDataset::InternalClose()
{
    FIsOpen = false;
    // Whatever the provider says on closing, the rest of the dataset is closed all the same.
    std::exception_ptr Failure;
    try {
        if (FProvider) FProvider->Close();
    } catch (...) {
        Failure = std::current_exception();
    }
    FCurrentFirstRow = 0;
    FreeRecordBuffer(FOldValueBuffer);
    FFetching = false;
    BindFields(false);
    DestroyFields();
    FCurrent = -1;
    ClearMemData();
    if (Failure) std::rethrow_exception(Failure);
}

void TBaseXDataset::InternalInitFieldDefs()
{
    InitFieldDefsFromProvider(FProvider.get());
}

void TBaseXDataset::InitFieldDefsFromProvider(TXDatasetProvider* Provider)
{
    TFieldDefs& Defs = FieldDefs();
    Defs.Clear();
    if (!Provider) return;
    if (ComponentState().Contains(Rtl::csDesigning) || FieldCount() == 0) {
        for (const auto& XDef : Provider->GetFieldDefs(ProviderParams(0, 0))) {
            TFieldDef* Def = Defs.AddFieldDef();
            Def->SetName(XDef->GetName());
            Def->SetDataType(XDef->GetDataType());
            Def->SetSize(XDef->GetSize());
            Def->SetRequired(XDef->GetRequired());
            Def->SetPrecision(XDef->GetPrecision());
        }
    } else {
        InitFieldDefsFromFields();
    }
    // The row number of a paged query is the rewrite's own column, not the application's.
    if (Defs.IndexOf(SRowNumColumn) >= 0) {
        TFieldDefs Kept(this);
        for (int I = 0; I < Defs.Count(); ++I)
            if (!Rtl::SameText(Defs[I]->GetName(), SRowNumColumn)) Kept.AddFieldDef()->Assign(*Defs[I]);
        Defs.Assign(Kept);
    }
    for (int I = 0; I < Defs.Count(); ++I) {
        TFieldDef* Def = Defs[I];
        TField* Field = FindField(Def->GetName());
        if (Field && Field->GetSize() != Def->GetSize()) Def->SetSize(Field->GetSize());
    }
}

// --- fetching ----------------------------------------------------------------------------------

bool TBaseXDataset::FetchMoreRecords()
{
    if (!FFetching) return false;
    bool Result = false;
    if (!IsPaged()) {
        if (!FProvider->GetActive()) OpenProvider(0, 0);
        if (!FProvider->GetEOF()) {
            AppendProviderRow();
            FProvider->Next();
            Result = true;
        }
    } else {
        if (!FProvider->GetActive()) OpenPagedProvider();
        int Received = 0;
        while (!FProvider->GetEOF()) {
            AppendProviderRow();
            Result = true;
            ++FCurrentFirstRow;
            ++Received;
            FProvider->Next();
        }
        FProvider->Close();
        if (FOnPageRequested) FOnPageRequested(this);
        if (Received == 0 || FPageSize <= 0 || Received < FPageSize) {
            FFetching = false;
            FProvider->Close();
        }
    }
    if (!Result) {
        FFetching = false;
        if (FProvider) FProvider->Close();
    }
    return Result;
}

void TBaseXDataset::FetchAllRecords()
{
    const int SavedPageSize = FPageSize;
    // One request for every row still to come: finishrow overflows to 2147483647.
    if (IsPaged()) FPageSize = INT_MAX;
    try {
        while (FetchMoreRecords()) {
        }
    } catch (...) {
        FPageSize = SavedPageSize;
        throw;
    }
    FPageSize = SavedPageSize;
}

// --- record requests ---------------------------------------------------------------------------

TGetResult TBaseXDataset::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck)
{
    if (!GetFiltered() || !GetOnFilterRecord()) return InternalGetRecord(Buffer, GetMode, DoCheck);
    FFilterBuffer = Buffer;
    const TDataSetState SavedState = SetTempState(dsFilter);
    TGetResult Result = grError;
    try {
        bool Accept = true;
        do {
            Result = InternalGetRecord(Buffer, GetMode, DoCheck);
            if (Result == grOK) {
                Accept = true;
                GetOnFilterRecord()(this, Accept);
                if (!Accept && GetMode == gmCurrent) Result = grError;
            }
        } while (!Accept && Result == grOK);
    } catch (...) {
        // With a filter a failure goes to the application's handler, whatever DoCheck says.
        InternalHandleException();
        Result = grError;
    }
    RestoreState(SavedState);
    return Result;
}

TGetResult TBaseXDataset::InternalGetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck)
{
    try {
        if (GetMode == gmNext)
            SetCurrent(FCurrent + 1);
        else if (GetMode == gmPrior)
            SetCurrent(FCurrent - 1);
        if (FCurrent < 0) {
            SetCurrent(-1);
            return grBOF;
        }
        while (FCurrent >= ListCount()) {
            if (!FetchMoreRecords()) {
                SetCurrent(ListCount() == 0 ? -1 : ListCount());
                return grEOF;
            }
        }
        if (FUnidirectional) PurgeMemData(FCurrent - 2);  // the row has arrived
        CopyRowToBuffer(FCurrent, Buffer);
        return grOK;
    } catch (...) {
        // The cursor may have moved before the failure; the window repositions it from its
        // own buffers at the next move, so a failed fetch skips no row when retried.
        CursorPosChanged();
        if (DoCheck) throw;
        return grError;
    }
}

// --- cursor ------------------------------------------------------------------------------------

void TBaseXDataset::SetCurrent(int Value)
{
    FCurrent = Value;
    // A position past the cached rows holds no row (yet): until one arrives there, the last
    // cached row counts as the current one, so that it and the row before it keep their
    // content at the end of the data.
    if (FUnidirectional) PurgeMemData(std::min(Value, ListCount() - 1) - 2);
}

void TBaseXDataset::PurgeMemData(int Limit)
{
    if (FLastPurged >= FCurrent && FCurrent >= 0) throw EXDatasetUnidirectional();
    Limit = std::min(Limit, ListCount() - 1);
    for (int I = FLastPurged + 1; I <= Limit; ++I) MemDataRemoved(FMemData[static_cast<std::size_t>(I)]);
    if (Limit > FLastPurged) FLastPurged = Limit;
}

void TBaseXDataset::SetXUnidirectional(bool Value)
{
    if (Value == FUnidirectional) return;
    CheckInactive();
    FUnidirectional = Value;
}

void TBaseXDataset::InternalFirst()
{
    SetCurrent(-1);
}

void TBaseXDataset::InternalLast()
{
    FetchAllRecords();
    SetCurrent(ListCount());
}

int TBaseXDataset::GetRecNo()
{
    CheckActive();
    TRecordBuffer Buffer = GetActiveRecBuf();
    if (Buffer == NullBuffer || GetBookmarkFlag(Buffer) != bfCurrent) return -1;
    return GetRecInfoIndex(Buffer) + 1;
}

void TBaseXDataset::SetRecNo(int Value)
{
    CheckBrowseMode();
    if (Value < 1) Value = 1;
    if (ListCount() < Value) {
        while (FFetching && ListCount() < Value) FetchMoreRecords();
        if (ListCount() < Value) Value = ListCount();
    }
    const int Current = GetRecNo();
    if (Value == Current) return;
    if (Value < Current) CheckBiDirectional();
    // A purged row cannot be shown; without this check the resync below would find nothing
    // around it and leave an empty window.
    if (FUnidirectional && Value - 1 <= FLastPurged) throw EXDatasetUnidirectional();
    DoBeforeScroll();
    FCurrent = Value - 1;
    Resync(TResyncMode{rmCenter});
    DoAfterScroll();
}

int TBaseXDataset::GetRecordCount()
{
    if (FFetching) FetchAllRecords();
    return ListCount();
}

bool TBaseXDataset::IsSequenced()
{
    return !FFetching;
}

void TBaseXDataset::InternalRefresh()
{
    CheckBiDirectional();
    ClearMemData();
    if (FProvider) FProvider->Close();
    // The cursor keeps its position: the next record request fetches again up to it.
    StartFetching();
}

void TBaseXDataset::SetFiltered(bool Value)
{
    if (Value == GetFiltered()) return;
    TDataSet::SetFiltered(Value);
    if (!GetActive()) return;
    if (Value)
        First();
    else
        Refresh();
}

}  // namespace Quorvel
