// The dataset engine against a provider that records every call: which provider calls opening,
// fetching, paging, refreshing and closing make, and in what order; the record-buffer layout;
// field values, bookmarks, record numbers, filters and the unidirectional mode.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/core/client/dataset.h>
#include <quorvel/data/dberrors.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>
#include <quorvel/data/params.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/strings.h>

#include "recording_provider.h"

using namespace DatasetTest;
using Calls = std::vector<std::string>;

namespace {

// The provider calls that copy one row of the People table into the cache.
Calls RowCalls()
{
    // The order matters because tests compare call lists exactly: each of columns 0 and 1 is asked
    // IsNull before GetData, and column 2 is copied with BlobToStream alone. Any change to how the
    // engine reads a row must update this list.
    return {"IsNull(0)", "GetData(0)", "IsNull(1)", "GetData(1)", "BlobToStream(2)"};
}

// Joins the lists in the order given, so an expected sequence can be built from RowCalls and
// literal pieces.
Calls Concat(std::initializer_list<Calls> Parts)
{
    Calls Result;
    for (const Calls& Part : Parts) Result.insert(Result.end(), Part.begin(), Part.end());
    return Result;
}

// Shared by the tests and by the filter callbacks, which receive the dataset only as a TDataSet
// pointer.
int Id(Data::TDataSet& DataSet) { return DataSet.FieldByName("ID")->GetAsInteger(); }

// Holds one recording database and one test dataset per test. Make may be called several times in
// one test, and each call replaces both objects.
class EngineTest : public ::testing::Test {
protected:
    // Builds a fresh database over Table and a dataset bound to it with the three-column People
    // query. A PageSize of 0 skips SetPageSize, so paging stays off. The call log is cleared last,
    // so the CreateProvider and ChangeSql calls made by binding and setting the text never show in
    // the expectations that follow.
    void Make(TTable Table, int PageSize = 0)
    {
        // On a second Make the old database is destroyed while the old dataset still points to it.
        // The dataset then loses its database, as the destroying-the-database test shows.
        Db = std::make_unique<TRecordingDatabase>(nullptr, std::move(Table));
        Ds = std::make_unique<TTestDataset>();
        Ds->SetDatabase(Db.get());
        SetSQLText(*Ds, "select id, name, notes from people");
        if (PageSize) Ds->SetPageSize(PageSize);
        // The handler logs a "Page" marker into the same list as the provider calls, so paging
        // tests can see where page requests fall between Open and Close. It captures this, so it
        // always uses the current Ds and Db.
        Ds->SetOnPageRequested([this](Rtl::TObject*) {
            Db->Calls.push_back("Page");
            // ListCount is the number of cached rows when the request is made. With page size 10
            // the first request comes after 11 rows.
            PageEnds.push_back(Ds->ListCount());
        });
        Db->Calls.clear();
    }

    // Walks the whole result with Next, collecting the IDs.
    std::vector<int> WalkIds()
    {
        std::vector<int> Ids;
        // Starts from the current row, not from First, so callers position the dataset beforehand.
        // Next on the last row sets EOF, which ends the loop.
        for (; !Ds->GetEOF(); Ds->Next()) Ids.push_back(Id(*Ds));
        return Ids;
    }

    void TearDown() override
    {
        // The dataset goes before the database it points to.
        Ds.reset();
        Db.reset();
    }

    std::unique_ptr<TRecordingDatabase> Db;
    std::unique_ptr<TTestDataset> Ds;
    // One entry per page request, in order. It is not cleared by Make.
    std::vector<int> PageEnds;
};

// --- opening and fetching ------------------------------------------------------------------------

TEST_F(EngineTest, BindingTheDatabaseCreatesOneProviderAndGivesItTheText)
{
    // Local objects rather than the fixture's, so the log keeps the provider creation.
    TRecordingDatabase Database;
    TTestDataset DataSet;
    SetSQLText(DataSet, "select 1");
    // The text is set before the database: the provider is created at binding and is handed the
    // current text at once.
    DataSet.SetDatabase(&Database);
    EXPECT_EQ(Database.Calls, (Calls{"CreateProvider", "ChangeSql"}));
    // The provider's text carries a trailing newline after each statement line.
    EXPECT_EQ(Database.LastProvider->Sql(), "select 1\n");
    SetSQLText(DataSet, "select 2");
    // A new text closes the existing provider and hands it the new statement; no second provider
    // is created.
    EXPECT_EQ(Database.Calls, (Calls{"CreateProvider", "ChangeSql", "Close", "ChangeSql"}));
    EXPECT_EQ(Database.LastProvider->Sql(), "select 2\n");
}

TEST_F(EngineTest, OpeningFetchesOnlyTheFirstRowAndEveryStepFetchesOneMore)
{
    Make(TTable::People(3));
    Ds->Open();
    // Opening reads the field definitions and resolves each field by name before the first row is
    // copied. The provider is then advanced with Next, so it always stands one row ahead of the
    // cache.
    EXPECT_EQ(Db->Calls, Concat({{"Open", "GetFieldDefs", "FieldByName(ID)", "FieldByName(NAME)", "FieldByName(NOTES)",
                                  "GetActive", "GetEOF"},
                                 RowCalls(),
                                 {"Next"}}));
    EXPECT_EQ(Ds->ListCount(), 1);
    // Not sequenced while the provider may still hold rows, since the total is not known yet.
    EXPECT_FALSE(Ds->IsSequenced());
    // Row 1 came with Open; each Next copies exactly one more.
    for (int Row = 2; Row <= 3; ++Row) {
        Db->Calls.clear();
        Ds->Next();
        EXPECT_EQ(Db->Calls, Concat({{"GetActive", "GetEOF"}, RowCalls(), {"Next"}}));
        EXPECT_EQ(Id(*Ds), Row);
    }
    Db->Calls.clear();
    Ds->Next();
    // Past the last row the provider reports EOF and is closed at once, with no row copied.
    EXPECT_EQ(Db->Calls, (Calls{"GetActive", "GetEOF", "Close"}));
    EXPECT_TRUE(Ds->GetEOF());
    EXPECT_FALSE(Ds->FetchingRecords());
    // With every row cached, the dataset is sequenced.
    EXPECT_TRUE(Ds->IsSequenced());
    Db->Calls.clear();
    Ds->Next();
    Ds->First();
    EXPECT_EQ(Db->Calls, Calls{});  // everything comes from the cache now
    EXPECT_EQ(Id(*Ds), 1);
}

TEST_F(EngineTest, AnEmptyResultOpensAndClosesTheProviderAtTheFirstRequest)
{
    TTable Empty = TTable::People(0);
    Make(Empty);
    Ds->Open();
    EXPECT_TRUE(Ds->GetActive());
    EXPECT_TRUE(Ds->IsEmpty());
    EXPECT_TRUE(Ds->GetEOF());
    // CallsOf filters the log down to the listed calls. The single request made while opening
    // finds EOF and closes the provider.
    EXPECT_EQ(Db->CallsOf({"GetActive", "GetEOF", "Close"}), (Calls{"GetActive", "GetEOF", "Close"}));
    EXPECT_FALSE(Ds->FetchingRecords());
    // With no rows the position and record number are -1, and fields read as null instead of
    // failing.
    EXPECT_EQ(Ds->GetCurrent(), -1);
    EXPECT_EQ(Ds->RecordCount(), 0);
    EXPECT_TRUE(Ds->FieldByName("ID")->IsNull());
    EXPECT_EQ(Ds->RecNo(), -1);
}

TEST_F(EngineTest, LastAndRecordCountFetchEverythingFirst)
{
    Make(TTable::People(5));
    Ds->Open();
    // RecordCount fetches until the provider reports EOF, which closes it.
    EXPECT_EQ(Ds->RecordCount(), 5);
    EXPECT_TRUE(Ds->IsSequenced());
    EXPECT_EQ(Db->CallsOf({"Close"}), Calls{"Close"});

    // A fresh dataset, so Last starts from a cache holding only the first row.
    Make(TTable::People(5));
    Ds->Open();
    Ds->Last();
    EXPECT_EQ(Id(*Ds), 5);
    EXPECT_EQ(Ds->RecNo(), 5);
    // Last cached all 5 rows before moving to the final one.
    EXPECT_EQ(Ds->ListCount(), 5);
    Ds->Prior();
    // Prior is served from the cache.
    EXPECT_EQ(Id(*Ds), 4);
}

TEST_F(EngineTest, ClosingClosesTheProviderAndEmptiesTheCache)
{
    Make(TTable::People(3));
    Ds->Open();
    Ds->Next();
    Db->Calls.clear();
    // The provider was still open, one row ahead, so Close reaches it once.
    Ds->Close();
    EXPECT_EQ(Db->Calls, Calls{"Close"});
    EXPECT_EQ(Ds->ListCount(), 0);
    EXPECT_EQ(Ds->GetCurrent(), -1);
    EXPECT_EQ(Ds->FieldCount(), 0);  // the fields made at opening go with it
    // Reopening fetches from the first row again.
    Ds->Open();
    EXPECT_EQ(Id(*Ds), 1);
}

TEST_F(EngineTest, AFailedFetchCachesNothingAndTheNextRequestTriesTheRowAgain)
{
    Make(TTable::People(3));
    Ds->Open();
    // The failure is set on column 1 of row 2, so that row's ID has already been read when it
    // fails.
    Db->FailOn = "GetData(1)";
    EXPECT_THROW(Ds->Next(), Rtl::Exception);
    // The partly copied row 2 is not added: the cache still holds only row 1.
    EXPECT_EQ(Ds->ListCount(), 1);
    Db->FailOn.clear();
    // The provider was not advanced past the failed row, so the same row is copied again, this
    // time whole.
    Ds->Next();
    EXPECT_EQ(Id(*Ds), 2);
    EXPECT_EQ(WalkIds(), (std::vector<int>{2, 3}));
}

TEST_F(EngineTest, OpeningWithoutADatabaseFails)
{
    TTestDataset DataSet;
    SetSQLText(DataSet, "select 1");
    try {
        DataSet.Open();
        FAIL() << "opened without a database";
    } catch (const Rtl::Exception& E) {
        EXPECT_EQ(E.Message(), "Database property not set.");
    }
    EXPECT_FALSE(DataSet.GetActive());
    // Execute needs the database as well.
    EXPECT_THROW(DataSet.Execute(), Rtl::Exception);
}

TEST_F(EngineTest, ADataFieldWithoutAProviderColumnFailsTheOpening)
{
    Make(TTable::People(2));
    // Created with the dataset as owner and attached with SetDataSet before opening, so opening
    // resolves it against the provider's columns.
    auto* Field = new Data::TIntegerField(Ds.get());
    Field->SetFieldName("MISSING");
    Field->SetDataSet(Ds.get());
    try {
        Ds->Open();
        FAIL() << "opened with a field the provider does not have";
    } catch (const Rtl::EAssertionFailed& E) {
        EXPECT_EQ(E.Message(), "Field \"MISSING\" not found in source dataset");
    }
    // The failed opening leaves the dataset closed.
    EXPECT_FALSE(Ds->GetActive());
    EXPECT_EQ(Db->CallsOf({"GetFieldDefs"}), Calls{});  // persistent fields describe the columns
}

// --- record buffers and field values ------------------------------------------------------------

TEST_F(EngineTest, RecordBuffersHoldValuesNullFlagsBlobSlotsAndRecordInfo)
{
    Make(TTable::People(2));
    // Run twice, so the second opening shows the sizes are recomputed rather than added to.
    for (int Opening = 0; Opening < 2; ++Opening) {
        Ds->Open();
        const int BlobsSize = static_cast<int>(sizeof(Quorvel::TRecBlob));
        // The data area holds 4 bytes for the ID integer, 21 for NAME (20 characters plus a
        // terminator, per the string test below) and NOTES' own DataSize.
        EXPECT_EQ(Ds->GetRecordDataSize(), 4 + 21 + Ds->FieldByName("NOTES")->DataSize());
        // One null flag byte per field, for 3 fields.
        EXPECT_EQ(Ds->GetRecordNullsSize(), 3);
        EXPECT_EQ(Ds->GetBlobCount(), 1);  // recounted at every opening
        // Blob slots take one TRecBlob per blob field.
        EXPECT_EQ(Ds->GetRecordBlobsSize(), BlobsSize);
        EXPECT_EQ(Ds->GetRecordSize(), 4 + 21 + 3 + BlobsSize);
        // The buffer adds 5 bytes of record info after the record.
        EXPECT_EQ(Ds->GetRecBufSize(), 4 + 21 + 3 + BlobsSize + 5);
        Ds->Close();
    }
}

TEST_F(EngineTest, StringsThatFillTheBufferAreTerminatedByTheDataset)
{
    struct TCase {
        std::string Stored;
        std::string Read;
    };
    const TCase Cases[] = {
        {"short", "short"},
        {std::string(20, 'x'), std::string(20, 'x')},  // exactly Size characters: kept whole
        {std::string(25, 'y'), std::string(20, 'y')},  // the provider wrote no terminator
    };
    for (const TCase& Case : Cases) {
        // Each case builds its own one-row table, and Make replaces the fixture's objects.
        TTable T = TTable::People(1);
        T.Rows[0][1] = Case.Stored;
        Make(T);
        Ds->Open();
        // With a 25-character value the reader keeps the 20 characters the field holds.
        EXPECT_EQ(Ds->FieldByName("NAME")->GetAsString(), Case.Read);
    }
}

TEST_F(EngineTest, NullsAndEmptyBlobsReadAsNull)
{
    TTable T = TTable::People(2);
    // Only row 1's NAME is null; row 2 keeps its generated values.
    T.Rows[0][1] = Rtl::Variant::Null();
    Make(T);
    Ds->Open();
    EXPECT_TRUE(Ds->FieldByName("NAME")->IsNull());
    EXPECT_FALSE(Ds->FieldByName("NOTES")->IsNull());  // "Note 1"
    Ds->Next();
    EXPECT_FALSE(Ds->FieldByName("NAME")->IsNull());
    EXPECT_TRUE(Ds->FieldByName("NOTES")->IsNull());   // nothing written to the stream
}

TEST_F(EngineTest, LazyBlobsAreLeftOutOfFetchedRows)
{
    Make(TTable::People(3));
    // Set before Open: once the dataset is open, changing it raises EDatabaseError.
    Ds->SetLazyBlob(true);
    Ds->Open();
    EXPECT_THROW(Ds->SetLazyBlob(false), Data::EDatabaseError);
    Ds->Last();
    // Last fetched all 3 rows without streaming a single blob.
    EXPECT_EQ(Db->CallsOf({"BlobToStream"}), Calls{});
    EXPECT_TRUE(Ds->FieldByName("NOTES")->IsNull());  // nothing loads them in this class
    Ds->First();
    EXPECT_TRUE(Ds->FieldByName("NOTES")->IsNull());
}

TEST_F(EngineTest, WritingFieldsNeedsAnEditingStateAndRecordsTheModifiedFields)
{
    Make(TTable::People(2));
    Ds->Open();
    Data::TField* Name = Ds->FieldByName("NAME");
    Data::TField* IdField = Ds->FieldByName("ID");
    try {
        // In browse state the write is refused with the SNotEditing message.
        Name->SetAsString("Bob");
        FAIL() << "wrote a field in browse state";
    } catch (const Data::EDatabaseError& E) {
        EXPECT_EQ(E.Message(), Data::SNotEditing);
    }
    Ds->Edit();
    // NAME is written twice and ID cleared; the modified list holds each field once, in the order
    // of its first change.
    Name->SetAsString("Bob");
    IdField->Clear();
    Name->SetAsString("Rob");
    EXPECT_EQ(Ds->GetModifiedFields(), (std::vector<Data::TField*>{Name, IdField}));
    EXPECT_EQ(Name->GetAsString(), "Rob");
    EXPECT_TRUE(IdField->IsNull());
    // Cancel drops the edited values along with the modified list.
    Ds->Cancel();
    EXPECT_TRUE(Ds->GetModifiedFields().empty());
    EXPECT_EQ(Name->GetAsString(), "Name 1");  // the cached row was never touched
    EXPECT_EQ(Id(*Ds), 1);

    // Set while browsing. Edit is still allowed, but the write fails with the field's name in the
    // message.
    IdField->SetReadOnly(true);
    Ds->Edit();
    try {
        IdField->SetAsInteger(9);
        FAIL() << "wrote a read-only field";
    } catch (const Data::EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Field 'ID' cannot be modified");
    }
    // The refused write is not recorded.
    EXPECT_TRUE(Ds->GetModifiedFields().empty());
    Ds->Cancel();
}

TEST_F(EngineTest, AValueRejectedByValidationIsNotWrittenNorRecorded)
{
    Make(TTable::People(1));
    Ds->Open();
    Data::TField* Name = Ds->FieldByName("NAME");
    // OnValidate runs before the value is stored, so throwing from it cancels the write.
    Name->SetOnValidate([](Data::TField*) { throw Rtl::Exception("rejected"); });
    Ds->Edit();
    EXPECT_THROW(Name->SetAsString("Bob"), Rtl::Exception);
    EXPECT_EQ(Name->GetAsString(), "Name 1");
    EXPECT_TRUE(Ds->GetModifiedFields().empty());
    Ds->Cancel();
}

// --- bookmarks and record numbers ----------------------------------------------------------------

TEST_F(EngineTest, BookmarksHoldRowPositionsAndCompareSecondMinusFirst)
{
    Make(TTable::People(10));
    Ds->Open();
    // Record numbers are 1-based, so record 3 is cache index 2.
    Ds->SetRecNo(3);
    const Data::TBookmark Row3 = Ds->GetBookmark();
    Ds->SetRecNo(7);
    const Data::TBookmark Row7 = Ds->GetBookmark();
    // Second minus first: 7 - 3 = 4, and the reversed call gives -4.
    EXPECT_EQ(Ds->CompareBookmarks(Row3, Row7), 4);
    EXPECT_EQ(Ds->CompareBookmarks(Row7, Row3), -4);
    EXPECT_EQ(Ds->CompareBookmarks({}, {}), 0);
    // An empty bookmark counts as lowest: (Row3, empty) gives -1 and (empty, Row3) gives 1, in
    // line with second minus first.
    EXPECT_EQ(Ds->CompareBookmarks(Row3, {}), -1);
    EXPECT_EQ(Ds->CompareBookmarks({}, Row3), 1);

    const Data::TBookmark Nowhere{0xff, 0xff, 0xff, 0xff};  // index -1
    EXPECT_TRUE(Ds->BookmarkValid(Row3));
    EXPECT_FALSE(Ds->BookmarkValid({}));
    // A well-formed bookmark is still refused when the row it names does not exist.
    EXPECT_FALSE(Ds->BookmarkValid(Nowhere));

    Ds->GotoBookmark(Row3);
    EXPECT_EQ(Id(*Ds), 3);
    try {
        // The failed jump leaves the cursor where it was.
        Ds->GotoBookmark(Nowhere);
        FAIL() << "went to the -1 bookmark";
    } catch (const Data::EDatabaseError& E) {
        EXPECT_EQ(E.Message(), "Bookmark not found");
    }
    EXPECT_EQ(Id(*Ds), 3);
}

TEST_F(EngineTest, RecordNumbersFetchAsFarAsNeededAndStayInRange)
{
    Make(TTable::People(10));
    Ds->Open();
    // Only enough rows are fetched to reach record 5.
    Ds->SetRecNo(5);
    EXPECT_EQ(Id(*Ds), 5);
    EXPECT_EQ(Ds->RecNo(), 5);
    EXPECT_EQ(Ds->ListCount(), 5);
    // Numbers below range go to record 1. Numbers above go to the last record, which fetches every
    // row.
    Ds->SetRecNo(0);
    EXPECT_EQ(Ds->RecNo(), 1);
    Ds->SetRecNo(100);
    EXPECT_EQ(Ds->RecNo(), 10);
    EXPECT_EQ(Id(*Ds), 10);
    // Reaching the end fetched up to EOF, so fetching has stopped.
    EXPECT_FALSE(Ds->FetchingRecords());
}

TEST_F(EngineTest, RefreshRefetchesUpToTheCurrentRow)
{
    Make(TTable::People(60));
    Ds->Open();
    Ds->SetRecNo(50);
    // Record 50 is table row 49. The change is made in the table the provider reads from, not in
    // the cache.
    Db->Table.Rows[49][1] = "Changed";
    Db->Calls.clear();
    // Refresh closes the provider, opens it again and refetches records 1 to 50: one GetData(0)
    // per row, and no further.
    Ds->Refresh();
    EXPECT_EQ(Ds->RecNo(), 50);
    EXPECT_EQ(Ds->FieldByName("NAME")->GetAsString(), "Changed");
    EXPECT_EQ(Db->CallsOf({"Open", "Close"}), (Calls{"Close", "Open"}));
    EXPECT_EQ(Db->CallsOf({"GetData(0)"}).size(), 50u);
    EXPECT_EQ(Ds->ListCount(), 50);

    // A shorter result leaves the cursor on its last row.
    Db->Table.Rows.resize(20);
    // Only 20 rows are left, so the record number drops to 20.
    Ds->Refresh();
    EXPECT_EQ(Ds->RecNo(), 20);
}

// --- filters --------------------------------------------------------------------------------------

TEST_F(EngineTest, AFilterSkipsRejectedRowsInBothDirections)
{
    Make(TTable::People(6));
    Ds->Open();
    // Only even IDs pass.
    Ds->SetOnFilterRecord([](Data::TDataSet* DataSet, bool& Accept) { Accept = Id(*DataSet) % 2 == 0; });
    Ds->SetFiltered(true);
    EXPECT_EQ(WalkIds(), (std::vector<int>{2, 4, 6}));
    // From ID 6, Prior skips the rejected 5.
    Ds->Prior();
    EXPECT_EQ(Id(*Ds), 4);

    // The current row rejected: a gmCurrent request answers grError.
    Ds->SetOnFilterRecord([](Data::TDataSet*, bool& Accept) { Accept = false; });
    // The current buffer is asked for directly, after the filter was swapped for one that rejects
    // everything.
    EXPECT_EQ(Ds->GetRecord(Ds->ActiveBuffer(), Data::gmCurrent, true), Data::grError);

    // With every row rejected, First finds nothing, so the dataset is both empty and at EOF.
    Ds->First();
    EXPECT_TRUE(Ds->IsEmpty());
    EXPECT_TRUE(Ds->GetEOF());

    Ds->SetFiltered(false);  // refresh: every row is back
    Ds->First();
    EXPECT_EQ(WalkIds(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(EngineTest, AFailureUnderAFilterGoesToTheApplicationHandler)
{
    std::vector<std::string> Handled;
    // This hook is global, so it is reset right after the call, before the expectations, to keep
    // it out of other tests.
    Rtl::ApplicationHandleException = [&](const std::exception& E) { Handled.push_back(E.what()); };
    Make(TTable::People(3));
    Ds->Open();
    Ds->SetOnFilterRecord([](Data::TDataSet*, bool& Accept) { Accept = true; });
    Ds->SetFiltered(true);
    // The next row fails on its first column. Under a filter, the exception reaches the hook
    // instead of the caller.
    Db->FailOn = "GetData(0)";
    EXPECT_NO_THROW(Ds->Next());
    Rtl::ApplicationHandleException = nullptr;
    EXPECT_EQ(Handled, (std::vector<std::string>{"provider failed at GetData(0)"}));
    // After the handled failure the dataset reports EOF.
    EXPECT_TRUE(Ds->GetEOF());
}

// --- unidirectional mode ----------------------------------------------------------------------------

TEST_F(EngineTest, UnidirectionalModeKeepsTheCurrentRowAndTheOneBefore)
{
    Make(TTable::People(10));
    // Set before Open, since it is refused while open.
    Ds->SetUnidirectional(true);
    Ds->Open();
    EXPECT_THROW(Ds->SetUnidirectional(false), Data::EDatabaseError);
    // Four Next calls reach ID 5 at index 4; only indexes 3 and 4 still hold rows.
    for (int I = 0; I < 4; ++I) Ds->Next();
    EXPECT_EQ(Id(*Ds), 5);
    EXPECT_EQ(Ds->GetLastPurged(), 2);  // positions 0..2 are placeholders
    EXPECT_EQ(Ds->ListCount(), 5);      // positions do not shift
    // Index 3 is still cached; a second Prior would need index 2, which is purged.
    Ds->Prior();
    EXPECT_EQ(Id(*Ds), 4);
    try {
        Ds->Prior();
        FAIL() << "went back onto a purged row";
    } catch (const Quorvel::EXDatasetUnidirectional& E) {
        EXPECT_EQ(E.Message(), "TXDataset is unidirectional, cannot select previous record.");
        EXPECT_EQ(E.ClassName(), "EXDatasetUnidirectional");
    }
    // Record 1 is the purged index 0.
    EXPECT_THROW(Ds->SetRecNo(1), Quorvel::EXDatasetUnidirectional);
    // First itself goes to BOF; it is the first row's record request that finds it purged.
    EXPECT_THROW(Ds->First(), Quorvel::EXDatasetUnidirectional);
    // The failed First leaves the position at 0.
    EXPECT_EQ(Ds->GetCurrent(), 0);
}

TEST_F(EngineTest, UnidirectionalWalkPurgesAsItGoes)
{
    Make(TTable::People(50));
    Ds->SetUnidirectional(true);
    Ds->Open();
    // The walk stops on the last row, index 49, and keeps index 48 before it, so 0 to 47 are
    // purged.
    const std::vector<int> Ids = WalkIds();
    ASSERT_EQ(Ids.size(), 50u);
    EXPECT_EQ(Ids.back(), 50);
    EXPECT_EQ(Ds->GetLastPurged(), 47);  // at the end the last row is the current one
    Ds->Prior();
    EXPECT_EQ(Id(*Ds), 49);
    // Index 47 is purged.
    EXPECT_THROW(Ds->Prior(), Quorvel::EXDatasetUnidirectional);
    Ds->Close();
    Ds->Open();  // reopening starts with a full cache again
    EXPECT_EQ(Ds->GetLastPurged(), -1);
    EXPECT_EQ(Id(*Ds), 1);
}

// --- paging -----------------------------------------------------------------------------------------

TEST_F(EngineTest, PagesOfElevenElevenAndThreeOverTwentyFiveRows)
{
    Make(TTable::People(25), 10);
    // Setting a page size rewrites the provider's text at once, with BuildPagedSQL applied to the
    // plain text including its newline.
    EXPECT_EQ(Db->LastProvider->Sql(), Quorvel::TBaseXDataset::BuildPagedSQL("select id, name, notes from people\n"));
    Ds->Open();
    // Each window asks for page size plus one rows, here 1 to 11; the field definitions come from
    // a 1-to-1 window.
    EXPECT_EQ(Db->CallsOf({"Open", "GetFieldDefs"}), (Calls{"Open(1..11)", "GetFieldDefs(1..1)"}));
    std::vector<int> Ids = WalkIds();
    ASSERT_EQ(Ids.size(), 25u);
    EXPECT_EQ(Ids.front(), 1);
    EXPECT_EQ(Ids.back(), 25);
    // Windows 1-11 and 12-22 come back full. Window 23-33 yields 3 rows, so the cache ends at 25.
    EXPECT_EQ(PageEnds, (std::vector<int>{11, 22, 25}));
    // Each window is opened, read and closed before its Page request, and the next window opens
    // after it. The final Close comes when the short third window runs out.
    EXPECT_EQ(Db->CallsOf({"Open", "Close", "Page"}),
              (Calls{"Open(1..11)", "Close", "Page", "Open(12..22)", "Close", "Page", "Open(23..33)", "Close", "Page",
                     "Close"}));
    // Counts the rows fetched so far: 25. Following ProviderParams' mapping of first row 11 to
    // start row 12, a further window would start at 26.
    EXPECT_EQ(Ds->GetCurrentFirstRow(), 25);
}

TEST_F(EngineTest, TwentyTwoRowsNeedAnExtraEmptyRequest)
{
    Make(TTable::People(22), 10);
    Ds->Open();
    EXPECT_EQ(WalkIds().size(), 22u);
    // A full second window cannot show that the rows are over, so a third, empty window is
    // requested, and the cache stays at 22.
    EXPECT_EQ(PageEnds, (std::vector<int>{11, 22, 22}));
    EXPECT_EQ(Db->CallsOf({"Open"}), (Calls{"Open(1..11)", "Open(12..22)", "Open(23..33)"}));
}

TEST_F(EngineTest, FetchingAllRowsOfAPagedQueryAsksForTheRestAtOnce)
{
    Make(TTable::People(25), 10);
    Ds->Open();
    EXPECT_EQ(Ds->RecordCount(), 25);
    // After the first page, all the remaining rows are requested in a single window ending at
    // INT_MAX.
    EXPECT_EQ(Db->CallsOf({"Open"}), (Calls{"Open(1..11)", "Open(12..2147483647)"}));
    EXPECT_EQ(Ds->GetPageSize(), 10);  // restored afterwards
    // Only two page requests are logged: the first page and the rest.
    EXPECT_EQ(PageEnds, (std::vector<int>{11, 25}));
}

TEST_F(EngineTest, TheRowNumberColumnOfThePagedRewriteIsNoField)
{
    TTable T = TTable::People(3);
    // Column 0 stands for the row-number column of the paged rewrite and is filled with 1 to 3.
    T.Columns.insert(T.Columns.begin(), TColumn{"row_num_internal", Data::ftInteger});
    for (std::size_t I = 0; I < T.Rows.size(); ++I) T.Rows[I].insert(T.Rows[I].begin(), static_cast<int>(I) + 1);
    Make(T, 10);

    // Described while closed: the provider is asked without being opened.
    Ds->FieldDefs().Update();
    // The internal column is dropped, leaving three definitions that start with ID.
    ASSERT_EQ(Ds->FieldDefs().Count(), 3);
    EXPECT_EQ(Ds->FieldDefs()[0]->GetName(), "ID");
    EXPECT_EQ(Db->CallsOf({"Open", "GetFieldDefs"}), Calls{"GetFieldDefs(1..1)"});
    EXPECT_FALSE(Ds->GetActive());

    Db->Calls.clear();
    Ds->Open();
    EXPECT_EQ(Ds->FieldCount(), 3);
    EXPECT_EQ(Ds->FindField("row_num_internal"), nullptr);
    EXPECT_EQ(Db->CallsOf({"FieldByName"}), (Calls{"FieldByName(ID)", "FieldByName(NAME)", "FieldByName(NOTES)"}));
    EXPECT_EQ(Db->CallsOf({"GetData"}).size(), 6u);  // the whole page, column 0 never read
    EXPECT_EQ(Db->CallsOf({"GetData(0)", "IsNull(0)"}), Calls{});
    EXPECT_EQ(Ds->FieldByName("NAME")->GetAsString(), "Name 1");
}

TEST_F(EngineTest, ProviderParametersAddTheWindowToTheDatasetsOwn)
{
    Make(TTable::People(1));
    SetSQLText(*Ds, "select * from people where id > :lo");
    Ds->ParamByName("lo")->SetAsInteger(4);
    // The arguments are page size and first row. While not paged, the list holds only the
    // dataset's own parameter.
    Data::TParams* P = Ds->ProviderParams(10, 0);
    ASSERT_EQ(P->Count(), 1);  // not paged: only the dataset's own
    EXPECT_EQ(P->Items(0)->GetAsInteger(), 4);
    // A separate list, not the dataset's own.
    EXPECT_NE(P, Ds->GetParams());

    Ds->SetPageSize(10);
    struct TCase {
        int PageSize, FirstRow, Start, Finish;
    };
    // The start row is FirstRow + 1, and the finish row is FirstRow + PageSize + 1 capped at
    // INT_MAX. So 10 from 11 gives 12 to 22, page size 0 gives the 1-to-1 field-definition window,
    // and INT_MAX - 5 from 5 caps at INT_MAX.
    const TCase Cases[] = {
        {10, 0, 1, 11}, {10, 11, 12, 22}, {0, 0, 1, 1}, {INT_MAX, 22, 23, INT_MAX}, {INT_MAX - 5, 5, 6, INT_MAX},
    };
    for (const TCase& C : Cases) {
        P = Ds->ProviderParams(C.PageSize, C.FirstRow);
        ASSERT_EQ(P->Count(), 3);
        // The dataset's own parameters come first, followed by the window's.
        EXPECT_EQ(P->Items(0)->GetName(), "lo");
        EXPECT_EQ(P->ParamByName("startrow")->GetDataType(), Data::ftInteger);
        EXPECT_EQ(P->ParamByName("startrow")->GetAsInteger(), C.Start);
        EXPECT_EQ(P->ParamByName("finishrow")->GetAsInteger(), C.Finish) << C.PageSize << " from " << C.FirstRow;
    }
}

TEST_F(EngineTest, PageSizeChangesOnlyWhileClosed)
{
    Make(TTable::People(3));
    Ds->Open();
    // Refused while open.
    EXPECT_THROW(Ds->SetPageSize(10), Data::EDatabaseError);
    Ds->Close();
    Ds->SetPageSize(10);
    EXPECT_TRUE(Ds->IsPaged());
    Ds->SetPageSize(0);
    // A page size of 0 restores the plain text.
    EXPECT_EQ(Db->LastProvider->Sql(), "select id, name, notes from people\n");
}

// --- statement text, parameters, Execute -------------------------------------------------------------

TEST_F(EngineTest, ParameterValuesSurviveATextChangeWhileTheirNameDoes)
{
    Make(TTable::People(3));
    SetSQLText(*Ds, "select * from t where a = :a and b = :b");
    Ds->ParamByName("a")->SetAsInteger(1);
    Ds->ParamByName("b")->SetAsString("two");
    // In the new text, c is new, a is kept and b is dropped.
    SetSQLText(*Ds, "select * from t where c = :c and a = :a");
    ASSERT_EQ(Ds->GetParams()->Count(), 2);
    EXPECT_EQ(Ds->GetParams()->Items(0)->GetName(), "c");
    EXPECT_TRUE(Ds->GetParams()->Items(0)->IsNull());
    EXPECT_EQ(Ds->ParamByName("a")->GetAsInteger(), 1);
    // The kept parameter keeps both its value and its type.
    EXPECT_EQ(Ds->ParamByName("a")->GetDataType(), Data::ftInteger);
    EXPECT_EQ(Ds->GetParams()->FindParam("b"), nullptr);
    EXPECT_THROW(Ds->ParamByName("b"), Data::EDatabaseError);
}

TEST_F(EngineTest, ChangingTheTextClosesTheDatasetButTheSameTextChangesNothing)
{
    Make(TTable::People(3));
    SetSQLText(*Ds, "select * from people where id = :id");
    Ds->Open();
    Data::TParam* Param = Ds->ParamByName("id");
    Db->Calls.clear();
    Rtl::TStringList Same({"select * from people where id = :id"});
    // The same text leaves the dataset open, keeps the very same parameter object and makes no
    // provider call.
    Ds->SetSQL(Same);
    EXPECT_TRUE(Ds->GetActive());
    EXPECT_EQ(Ds->ParamByName("id"), Param);
    EXPECT_EQ(Db->Calls, Calls{});

    Rtl::TStringList Other({"select * from people"});
    // A different text closes the dataset and rebuilds the parameters from it.
    Ds->SetSQL(Other);
    EXPECT_FALSE(Ds->GetActive());
    EXPECT_EQ(Ds->GetParams()->Count(), 0);
    EXPECT_EQ(Db->LastProvider->Sql(), "select * from people\n");
}

TEST_F(EngineTest, ExecuteRunsTheTextThroughTheProviderOrTheDatabase)
{
    Make(TTable::People(3), 10);
    SetSQLText(*Ds, "update people set name = :name");
    Db->Calls.clear();
    // The 7 here and the 3 below are the answers of the recording database and provider, which
    // tell the two paths apart.
    EXPECT_EQ(Ds->Execute(), 7);
    EXPECT_EQ(Db->Calls, Calls{"ExecSQL"});
    EXPECT_EQ(Db->ExecutedSql, "update people set name = :name\n");  // never the paged rewrite
    EXPECT_EQ(Db->ExecutedParams, Ds->GetParams());

    // Once the provider can execute, Execute goes to the provider instead of ExecSQL.
    Db->ProviderCanExecute = true;
    Db->Calls.clear();
    Db->ExecutedParams = nullptr;
    EXPECT_EQ(Ds->Execute(), 3);
    EXPECT_EQ(Db->Calls, Calls{"Execute"});
    EXPECT_EQ(Db->ExecutedParams, Ds->GetParams());  // the dataset's own list, not a copy
}

// --- the database component ----------------------------------------------------------------------------

TEST_F(EngineTest, DestroyingTheDatabaseClearsThePropertyAndFreesTheProvider)
{
    Make(TTable::People(3));
    Ds->Open();
    // The database is destroyed while the dataset is open.
    Db.reset();
    EXPECT_EQ(Ds->GetDatabase(), nullptr);
    EXPECT_EQ(Ds->GetProvider(), nullptr);
    EXPECT_FALSE(Ds->GetActive());
    // Opening fails, since no database is set.
    EXPECT_THROW(Ds->Open(), Rtl::Exception);
}

TEST_F(EngineTest, ChangingTheDatabaseClosesAndMakesANewProvider)
{
    Make(TTable::People(3));
    Ds->Open();
    TRecordingDatabase Other(nullptr, TTable::People(5));
    // Switching closes the dataset, and the new database creates a provider that receives the
    // current text.
    Ds->SetDatabase(&Other);
    EXPECT_FALSE(Ds->GetActive());
    EXPECT_EQ(Other.Calls, (Calls{"CreateProvider", "ChangeSql"}));
    EXPECT_EQ(Db->LastProvider, nullptr);  // the old one is gone
    Ds->Open();
    EXPECT_EQ(Ds->RecordCount(), 5);
    // Other is a local that goes away before the fixture's dataset, so the dataset is detached
    // from it first.
    Ds->SetDatabase(nullptr);
}

}  // namespace
