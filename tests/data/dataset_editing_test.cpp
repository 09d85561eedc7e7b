// Editing: edit, insert, append, delete and cancel with their events and error events, the
// required-field check, writes outside an editing state, blob values, and the temporary
// states behind OldValue and NewValue.
#include <gtest/gtest.h>

#include <quorvel/rtl/streams.h>

#include "dataset_fixture.h"

using namespace Data;
using namespace DataSetTest;

namespace {

// Walks from First to EOF collecting IDs, so it leaves the cursor past the last record; callers
// that go on must relocate, as the delete test does with Locate.
std::vector<int> AllIds(TDataSet& DS)
{
    std::vector<int> Result;
    DS.First();
    while (!DS.GetEOF()) {
        Result.push_back(Id(DS));
        DS.Next();
    }
    return Result;
}

struct TEditFixture : ::testing::Test {
    // Five people, whose IDs the tests expect to be 1 to 5 and whose first record is named "Name
    // 1".
    TPeople People{5};
    std::vector<std::string> Log;

    QuorvelTest::TMemoryDataSet& DS() { return *People.DataSet; }
    TField* Name() { return DS().FieldByName("NAME"); }

    void SetUp() override
    {
        // Builds a handler that appends the event's name to Log; Name points at a string literal,
        // so the captured pointer stays valid.
        auto Record = [this](const char* Name) { return [this, Name](TDataSet*) { Log.push_back(Name); }; };
        DS().SetBeforeEdit(Record("BeforeEdit"));
        DS().SetAfterEdit(Record("AfterEdit"));
        DS().SetBeforeInsert(Record("BeforeInsert"));
        DS().SetAfterInsert(Record("AfterInsert"));
        DS().SetBeforePost(Record("BeforePost"));
        DS().SetAfterPost(Record("AfterPost"));
        DS().SetBeforeCancel(Record("BeforeCancel"));
        DS().SetAfterCancel(Record("AfterCancel"));
        DS().SetBeforeDelete(Record("BeforeDelete"));
        DS().SetAfterDelete(Record("AfterDelete"));
        DS().SetBeforeScroll(Record("BeforeScroll"));
        DS().SetAfterScroll(Record("AfterScroll"));
        DS().SetOnNewRecord(Record("OnNewRecord"));
        DS().Open();
        // The events fired by Open are dropped, so each test's Log starts empty.
        Log.clear();
    }
};

TEST_F(TEditFixture, EditAndPostChangeTheRecord)
{
    DS().SetRecNo(2);
    // Cleared again so the scroll to record 2 is not part of the expected sequence.
    Log.clear();
    DS().Edit();
    EXPECT_EQ(DS().GetState(), dsEdit);
    Name()->SetAsString("Changed");
    EXPECT_TRUE(DS().GetModified());
    DS().Post();
    EXPECT_EQ(DS().GetState(), dsBrowse);
    EXPECT_EQ(Log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
    EXPECT_EQ(Id(DS()), 2);
    DS().First();
    DS().Next();
    EXPECT_EQ(Name()->GetAsString(), "Changed");
}

TEST_F(TEditFixture, CancelGivesUpTheChange)
{
    DS().Edit();
    Name()->SetAsString("Changed");
    DS().Cancel();
    EXPECT_EQ(Name()->GetAsString(), "Name 1");
    EXPECT_EQ(Log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));
}

TEST_F(TEditFixture, InsertPutsTheNewRecordBeforeTheCurrentOne)
{
    DS().SetRecNo(3);
    Log.clear();
    DS().Insert();
    EXPECT_EQ(DS().GetState(), dsInsert);
    EXPECT_TRUE(DS().FieldByName("ID")->IsNull());
    // Insert counts as a scroll, and OnNewRecord and AfterInsert both run between BeforeScroll and
    // AfterScroll.
    EXPECT_EQ(Log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                             "AfterScroll"}));
    DS().FieldByName("ID")->SetAsInteger(100);
    DS().Post();
    EXPECT_EQ(Id(DS()), 100);
    // The new record takes position 3, and the old third record, ID 3, moves to position 4.
    EXPECT_EQ(DS().GetRecNo(), 3);
    EXPECT_EQ(AllIds(DS()), (std::vector<int>{1, 2, 100, 3, 4, 5}));
}

TEST_F(TEditFixture, AWindowThatGrowsDuringAnInsertMissesNoRecord)
{
    TRecordingLink Grid;
    Grid.SetBufferCount(3);
    Grid.SetDataSource(People.Source);
    DS().Next();
    DS().Insert();   // row 3 leaves the full window, the cursor still sits on it
    // The 0 is the inserted record, between ID 1 and ID 2; the window of three keeps the cursor's
    // row and drops ID 3.
    EXPECT_EQ(Grid.WindowIds(), (std::vector<int>{1, 0, 2}));
    Grid.SetBufferCount(5);
    // Growing the window to five fetches 3 and 4 after the inserted record instead of skipping the
    // record pushed out.
    EXPECT_EQ(Grid.WindowIds(), (std::vector<int>{1, 0, 2, 3, 4}));
    DS().Cancel();
    // Cancel removes the inserted record, and the window closes up to IDs 1 to 5.
    EXPECT_EQ(Grid.WindowIds(), (std::vector<int>{1, 2, 3, 4, 5}));
    Grid.SetDataSource(nullptr);
}

TEST_F(TEditFixture, AppendAddsAtTheEndAndCancelledInsertsLeaveNoTrace)
{
    DS().Append();
    DS().FieldByName("ID")->SetAsInteger(6);
    DS().Post();
    // Append puts the posted record last, at RecNo 6, and the cursor stays on it rather than
    // moving past it.
    EXPECT_EQ(DS().GetRecNo(), 6);
    EXPECT_FALSE(DS().GetEOF());
    DS().SetRecNo(2);
    DS().Insert();
    DS().Cancel();
    EXPECT_EQ(Id(DS()), 2);
    EXPECT_EQ(AllIds(DS()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TEditFixture, EditingAnEmptyDataSetInserts)
{
    TPeople Empty(0);
    Empty.DataSet->Open();
    Empty.DataSet->Edit();
    // Edit on an empty dataset switches to dsInsert, since there is no record to change.
    EXPECT_EQ(Empty.DataSet->GetState(), dsInsert);
    Empty.DataSet->FieldByName("ID")->SetAsInteger(1);
    Empty.DataSet->Post();
    EXPECT_EQ(Empty.DataSet->GetRecordCount(), 1);
    EXPECT_EQ(Id(*Empty.DataSet), 1);
}

TEST_F(TEditFixture, DeleteMovesToTheNextRecordOrTheNewLastOne)
{
    struct TCase {
        int RecNo;
        int IdAfter;
        std::vector<int> Left;
    };
    // Traced on IDs 1 to 5: RecNo 2 removes ID 2 and lands on 3; RecNo 4 is then ID 5, the last,
    // so the cursor falls back to 4; RecNo 1 removes ID 1 and lands on 3; RecNo 2 removes ID 4,
    // leaving only 3.
    const TCase Cases[] = {{2, 3, {1, 3, 4, 5}}, {4, 4, {1, 3, 4}}, {1, 3, {3, 4}}, {2, 3, {3}}};
    for (const TCase& Case : Cases) {
        DS().SetRecNo(Case.RecNo);
        DS().Delete();
        EXPECT_EQ(Id(DS()), Case.IdAfter) << Case.RecNo;
        const int Saved = Id(DS());
        EXPECT_EQ(AllIds(DS()), Case.Left);
        // AllIds moved the cursor to EOF, so it is put back on the record reached after the
        // delete.
        DS().Locate("ID", Saved, {});
    }
    DS().Delete();
    EXPECT_TRUE(DS().IsEmpty());
    try {
        DS().Delete();
        FAIL();
    } catch (const EDatabaseError& E) {
        // A delete on an empty dataset throws instead of doing nothing.
        EXPECT_STREQ(E.what(), "People: Cannot perform this operation on an empty dataset");
    }
}

TEST_F(TEditFixture, ARequiredFieldLeftNullStopsThePost)
{
    TPeople Strict(2);
    // The rows are dropped before Open, so the dataset starts empty.
    Strict.DataSet->ClearRows();
    auto& S = *Strict.DataSet;
    S.Open();
    S.FieldByName("NAME")->SetRequired(true);
    S.Insert();
    S.FieldByName("ID")->SetAsInteger(7);
    try {
        S.Post();
        FAIL() << "posted a record without NAME";
    } catch (const EDatabaseError& E) {
        // This message carries no dataset prefix, and the failed Post leaves the record in
        // dsInsert so the value can still be filled in.
        EXPECT_STREQ(E.what(), "Field 'NAME' must have a value");
    }
    EXPECT_EQ(S.GetState(), dsInsert);
    S.FieldByName("NAME")->SetAsString("Named");
    S.Post();
    EXPECT_EQ(S.GetRecordCount(), 1);
    // A read-only required field is the dataset's business, not the user's.
    S.FieldByName("CITY")->SetRequired(true);
    S.FieldByName("CITY")->SetReadOnly(true);
    // CITY is required but read-only, so leaving it null does not stop this post.
    S.Append();
    S.FieldByName("NAME")->SetAsString("Second");
    S.Post();
    EXPECT_EQ(S.GetRecordCount(), 2);
}

TEST_F(TEditFixture, WritingOutsideAnEditingStateIsRefused)
{
    try {
        Name()->SetAsString("x");
        FAIL();
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "People: Dataset not in edit or insert mode");
    }
    // Post outside dsEdit or dsInsert throws as well.
    EXPECT_THROW(DS().Post(), EDatabaseError);
    Name()->SetReadOnly(true);
    DS().Edit();
    EXPECT_THROW(Name()->SetAsString("x"), EDatabaseError);
    // The refused write on a read-only field keeps the old value.
    EXPECT_EQ(Name()->GetAsString(), "Name 1");
}

TEST_F(TEditFixture, MovingAwayPostsAModifiedRecordAndCancelsAnUntouchedOne)
{
    DS().Edit();
    Name()->SetAsString("Kept");
    // Moving off a modified record posts it and returns to dsBrowse.
    DS().Next();
    EXPECT_EQ(DS().GetState(), dsBrowse);
    DS().Edit();
    // Moving off an edit with no changes cancels it, which shows in the log as BeforeCancel.
    DS().Prior();
    EXPECT_EQ(Name()->GetAsString(), "Kept");
    EXPECT_NE(std::find(Log.begin(), Log.end(), "BeforeCancel"), Log.end());
}

TEST_F(TEditFixture, PostErrorHandlersCanRetryOrAbort)
{
    // The first post error fills CITY and retries, which succeeds; by the second insert Fails is
    // 0, so the handler aborts, Post throws EAbort, and the record stays in dsInsert.
    int Fails = 1;
    DS().FieldByName("CITY")->SetRequired(true);
    DS().SetOnPostError([&](TDataSet* Sender, Rtl::Exception&, TDataAction& Action) {
        if (Fails-- > 0) {
            Sender->FieldByName("CITY")->SetAsString("Fixed");
            Action = daRetry;
        } else {
            Action = daAbort;
        }
    });
    DS().Insert();
    DS().Post();   // first attempt fails, the handler fixes CITY and retries
    EXPECT_EQ(DS().FieldByName("CITY")->GetAsString(), "Fixed");
    DS().Insert();
    EXPECT_THROW(DS().Post(), EAbort);
    EXPECT_EQ(DS().GetState(), dsInsert);
}

TEST_F(TEditFixture, OldValueShowsTheRecordBeforeTheEdit)
{
    DS().Edit();
    Name()->SetAsString("New");
    EXPECT_EQ(Name()->GetOldValue().ToString(), "Name 1");
    EXPECT_EQ(Name()->GetAsString(), "New");
    EXPECT_TRUE(DS().GetModified());   // reading the old value does not end the edit's changes
    DS().Post();
    // After Post, the posted value becomes the old value.
    EXPECT_EQ(Name()->GetOldValue().ToString(), "New");
}

TEST_F(TEditFixture, TemporaryStatesAreSilentAndNest)
{
    TRecordingLink Link;
    Link.SetDataSource(People.Source);
    Link.Log.clear();
    // SetTempState returns the state it replaces, and RestoreState takes that back, so nested
    // calls unwind in reverse order.
    const TDataSetState Outer = DS().SetTempState(dsOldValue);
    EXPECT_EQ(Outer, dsBrowse);
    // Controls stay disabled until the outermost state is restored, and the link receives no event
    // at any point.
    EXPECT_TRUE(DS().ControlsDisabled());
    const TDataSetState Inner = DS().SetTempState(dsCalcFields);
    EXPECT_EQ(Inner, dsOldValue);
    DS().RestoreState(Inner);
    EXPECT_EQ(DS().GetState(), dsOldValue);
    DS().RestoreState(Outer);
    EXPECT_EQ(DS().GetState(), dsBrowse);
    EXPECT_FALSE(DS().ControlsDisabled());
    EXPECT_TRUE(Link.Log.empty());
    Link.SetDataSource(nullptr);
}

TEST_F(TEditFixture, ALinkHearsFieldChangesAndEditingState)
{
    TRecordingLink Link;
    Link.SetDataSource(People.Source);
    Link.Log.clear();
    DS().Edit();
    Name()->SetAsString("x");
    DS().Post();
    // Edit announces checkbrowse, editing and record; the field write reports NAME; Post gathers
    // data with updatedata, then sends checkbrowse, browsing and changed.
    EXPECT_EQ(Link.Log, (std::vector<std::string>{"checkbrowse", "editing", "record", "field NAME", "updatedata",
                                                  "checkbrowse", "browsing", "changed"}));
    Link.SetDataSource(nullptr);
}

TEST_F(TEditFixture, BlobValuesReachTheRecordOnlyWhenPosted)
{
    auto* Notes = DS().FieldByName("NOTES");
    EXPECT_TRUE(Notes->IsNull());
    DS().Edit();
    // A blob value set by SetAsString is dropped by Cancel.
    Notes->SetAsString("first note");
    DS().Cancel();
    EXPECT_TRUE(Notes->IsNull());
    DS().Edit();
    {
        // The stream goes out of scope before Post, and the test expects its eight bytes in the
        // record after posting.
        auto Stream = DS().CreateBlobStream(Notes, bmWrite);
        Stream->WriteBuffer("streamed", 8);
    }
    DS().Post();
    DS().Next();
    // Scrolling away and back reads NOTES from the stored record, not from the edit buffer.
    DS().Prior();
    EXPECT_EQ(Notes->GetAsString(), "streamed");
    // Back in dsBrowse, opening a blob stream for writing throws.
    EXPECT_THROW(DS().CreateBlobStream(Notes, bmWrite), EDatabaseError);
}

}  // namespace
