// The record window and navigation: a data link of five buffers over twelve rows, BOF/EOF,
// MoveBy, record numbers, the unidirectional check, DisableControls and the opening events.
#include <gtest/gtest.h>

#include <quorvel/data/fielddefs.h>

#include "dataset_fixture.h"

using namespace Data;
using namespace DataSetTest;

namespace {

// TPeople's default twelve rows under a five-buffer link. The buffer count is set before the link
// is attached and the dataset opened, so the first window already has five records.
struct TGridFixture : ::testing::Test {
    TPeople People;
    TRecordingLink Grid;

    void SetUp() override
    {
        Grid.SetBufferCount(5);
        Grid.SetDataSource(People.Source);
        People.DataSet->Open();
    }
    void TearDown() override { Grid.SetDataSource(nullptr); }
    QuorvelTest::TMemoryDataSet& DS() { return *People.DataSet; }
};

TEST_F(TGridFixture, OpeningFillsAWindowAsLargeAsTheLinkAsks)
{
    // The dataset's own buffer count matches what the link asked for.
    EXPECT_EQ(DS().BufferCountForTest(), 5);
    EXPECT_EQ(Grid.GetRecordCount(), 5);
    EXPECT_EQ(Grid.GetActiveRecord(), 0);
    EXPECT_EQ(Grid.WindowIds(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(DS().GetBOF());
    EXPECT_FALSE(DS().GetEOF());
    EXPECT_EQ(Id(DS()), 1);
}

// Each step moves the dataset and checks the record, its slot in the window, the window and
// BOF/EOF. For example, from 5 in slot 4, Next brings in 6 and shifts the window by one while the
// slot stays 4. From 11, MoveBy(-4) reaches 7 past the top, so 7 becomes slot 0. SetRecNo(9) lands
// inside 7..11 at slot 2 without a shift.
TEST_F(TGridFixture, MovesShiftTheWindowOnlyAtItsEdges)
{
    struct TStep {
        const char* Move;
        int Id;
        int ActiveRecord;
        std::vector<int> Window;
        bool AtBOF, AtEOF;
    };
    const TStep Steps[] = {
        {"next", 2, 1, {1, 2, 3, 4, 5}, false, false},
        {"by3", 5, 4, {1, 2, 3, 4, 5}, false, false},
        {"next", 6, 4, {2, 3, 4, 5, 6}, false, false},
        {"last", 12, 4, {8, 9, 10, 11, 12}, false, true},
        {"next", 12, 4, {8, 9, 10, 11, 12}, false, true},
        {"prior", 11, 3, {8, 9, 10, 11, 12}, false, false},
        {"by-4", 7, 0, {7, 8, 9, 10, 11}, false, false},
        {"first", 1, 0, {1, 2, 3, 4, 5}, true, false},
        {"prior", 1, 0, {1, 2, 3, 4, 5}, true, false},
        {"recno9", 9, 2, {7, 8, 9, 10, 11}, false, false},
    };
    for (const TStep& Step : Steps) {
        const std::string Move = Step.Move;
        if (Move == "next") DS().Next();
        if (Move == "prior") DS().Prior();
        if (Move == "first") DS().First();
        if (Move == "last") DS().Last();
        if (Move == "by3") DS().MoveBy(3);
        if (Move == "by-4") DS().MoveBy(-4);
        if (Move == "recno9") DS().SetRecNo(9);
        // The trace is set after the move so that a failed check names the step.
        SCOPED_TRACE(Move + " to " + std::to_string(Step.Id));
        EXPECT_EQ(Id(DS()), Step.Id);
        // Rows were filled with ID equal to their position, so the record number and the ID agree.
        EXPECT_EQ(DS().GetRecNo(), Step.Id);
        EXPECT_EQ(Grid.GetActiveRecord(), Step.ActiveRecord);
        EXPECT_EQ(Grid.WindowIds(), Step.Window);
        EXPECT_EQ(DS().GetBOF(), Step.AtBOF);
        EXPECT_EQ(DS().GetEOF(), Step.AtEOF);
    }
}

TEST_F(TGridFixture, MoveByAnswersHowFarItWentAndReportsTheWindowShift)
{
    Grid.Scrolls.clear();
    // From 1, MoveBy(6) goes to 7: four steps reach slot 4 at record 5, and the last two shift the
    // window by 2, giving 3..7.
    EXPECT_EQ(DS().MoveBy(6), 6);   // two records come in at the end of a full window
    EXPECT_EQ(Grid.Scrolls.back(), 2);
    EXPECT_EQ(Grid.WindowIds(), (std::vector<int>{3, 4, 5, 6, 7}));
    // From 7 only five records remain, so a move of 100 goes 5. At EOF it goes 0, and back to 1 it
    // goes -11.
    EXPECT_EQ(DS().MoveBy(100), 5);
    EXPECT_TRUE(DS().GetEOF());
    EXPECT_EQ(DS().MoveBy(100), 0);
    EXPECT_EQ(DS().MoveBy(-100), -11);
    EXPECT_TRUE(DS().GetBOF());
    EXPECT_EQ(Id(DS()), 1);
}

// A link with no buffer count of its own sees one record at slot 0, the current one, while the
// grid's five-record window still exists. After MoveBy(7) that record is 8, and its last notice is
// a scroll.
TEST_F(TGridFixture, ASingleRecordLinkFollowsTheActiveRecord)
{
    TRecordingLink Control;
    Control.SetDataSource(People.Source);
    DS().MoveBy(7);
    EXPECT_EQ(Control.GetActiveRecord(), 0);
    EXPECT_EQ(Control.GetRecordCount(), 1);
    EXPECT_EQ(Control.WindowIds(), (std::vector<int>{8}));
    EXPECT_EQ(Control.Log.back(), "scrolled");
    Control.SetDataSource(nullptr);
}

TEST_F(TGridFixture, ASmallerWindowKeepsTheActiveRecord)
{
    DS().MoveBy(3);
    // Shrinking from five buffers to two keeps record 4 current.
    Grid.SetBufferCount(2);
    EXPECT_EQ(DS().BufferCountForTest(), 2);
    EXPECT_EQ(Id(DS()), 4);
    EXPECT_EQ(Grid.WindowIds().size(), 2u);
    // With no link attached, the dataset drops to one buffer, still on record 4, and can still
    // move.
    Grid.SetDataSource(nullptr);
    EXPECT_EQ(DS().BufferCountForTest(), 1);
    EXPECT_EQ(Id(DS()), 4);
    DS().Next();
    EXPECT_EQ(Id(DS()), 5);
}

TEST_F(TGridFixture, DisabledControlsHearOneChangeWhenEnabledAgain)
{
    Grid.Log.clear();
    // Disabling is counted: two disables need two enables, and the first enable still sends
    // nothing.
    DS().DisableControls();
    DS().DisableControls();
    EXPECT_TRUE(DS().ControlsDisabled());
    DS().Next();
    DS().Last();
    DS().EnableControls();
    EXPECT_TRUE(Grid.Log.empty());
    DS().EnableControls();
    EXPECT_FALSE(DS().ControlsDisabled());
    // The moves made while disabled arrive as a single change, after which the window shows the
    // last five records.
    EXPECT_EQ(Grid.Log, (std::vector<std::string>{"changed"}));
    EXPECT_EQ(Grid.WindowIds(), (std::vector<int>{8, 9, 10, 11, 12}));
}

// The close is held back while controls are disabled. Enabling reports only the deactivation, with
// no change notice.
TEST_F(TGridFixture, ClosingWhileDisabledIsStillReported)
{
    Grid.Log.clear();
    DS().DisableControls();
    DS().Close();
    EXPECT_TRUE(Grid.GetActive());  // the data source only hears of it when enabled again
    DS().EnableControls();
    EXPECT_FALSE(Grid.GetActive());
    EXPECT_EQ(Grid.Log, (std::vector<std::string>{"inactive"}));
}

// An empty table is at BOF and EOF at once and has record number -1. Its fields read null, MoveBy
// moves 0, Last keeps it empty and its bookmark is empty.
TEST(DataSetNavigation, AnEmptyDataSetIsAtBothEnds)
{
    TPeople People(0);
    auto& DS = *People.DataSet;
    DS.Open();
    EXPECT_TRUE(DS.IsEmpty());
    EXPECT_TRUE(DS.GetBOF());
    EXPECT_TRUE(DS.GetEOF());
    EXPECT_EQ(DS.GetRecNo(), -1);
    EXPECT_TRUE(DS.FieldByName("ID")->IsNull());
    EXPECT_EQ(DS.MoveBy(1), 0);
    DS.Last();
    EXPECT_TRUE(DS.IsEmpty());
    EXPECT_TRUE(DS.GetBookmark().empty());
}

TEST(DataSetNavigation, OpeningAndScrollingRaiseTheirEventsInOrder)
{
    TPeople People(3);
    auto& DS = *People.DataSet;
    std::vector<std::string> Log;
    auto Record = [&Log](const char* Name) { return [&Log, Name](TDataSet*) { Log.push_back(Name); }; };
    DS.SetBeforeOpen(Record("BeforeOpen"));
    DS.SetAfterOpen(Record("AfterOpen"));
    DS.SetBeforeScroll(Record("BeforeScroll"));
    DS.SetAfterScroll(Record("AfterScroll"));
    DS.SetBeforeClose(Record("BeforeClose"));
    DS.SetAfterClose(Record("AfterClose"));
    DS.Open();
    DS.Next();
    DS.Close();
    // Opening fires AfterScroll without a BeforeScroll. Next fires both, and Close fires its own
    // pair.
    EXPECT_EQ(Log, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll", "BeforeScroll",
                                             "AfterScroll", "BeforeClose", "AfterClose"}));
    EXPECT_FALSE(DS.GetActive());
    EXPECT_EQ(DS.FieldCount(), 0);  // the fields made at opening went with the closing
}

TEST(DataSetNavigation, AFailedOpeningLeavesTheDataSetClosed)
{
    TPeople People(3);
    auto& DS = *People.DataSet;
    // A persistent field with no matching column makes the open fail. The error message carries
    // the dataset's name.
    auto* Orphan = new TIntegerField(&People.Owner);
    Orphan->SetFieldName("MISSING");
    Orphan->SetDataSet(&DS);
    try {
        DS.Open();
        FAIL() << "opened with a field that has no column";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "People: Field 'MISSING' not found");
    }
    EXPECT_FALSE(DS.GetActive());
    EXPECT_EQ(DS.FieldCount(), 1);  // the persistent field stays, the others went
    // Without the orphan, opening makes one field per column, four in all.
    delete Orphan;
    DS.Open();
    EXPECT_EQ(DS.FieldCount(), 4);
}

TEST(DataSetNavigation, FieldDefsAreDescribedWithoutOpening)
{
    TPeople People(3);
    auto& DS = *People.DataSet;
    // The column description is read without opening and without fetching any record.
    DS.FieldDefs().Update();
    EXPECT_FALSE(DS.GetActive());
    ASSERT_EQ(DS.FieldDefs().Count(), 4);
    EXPECT_EQ(DS.FieldDefs()[1]->GetName(), "NAME");
    EXPECT_EQ(DS.GetRecordCalls(), 0);
}

TEST(DataSetNavigation, AUnidirectionalDataSetRefusesToGoBack)
{
    TPeople People(5);
    auto& DS = *People.DataSet;
    DS.SetUniDirectional(true);
    DS.Open();
    DS.Next();
    DS.Next();
    EXPECT_EQ(Id(DS), 3);
    const char* Message = "People: Operation not allowed on a unidirectional dataset";
    try {
        DS.Prior();
        FAIL();
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), Message);
    }
    // Last is refused like Prior.
    EXPECT_THROW(DS.Last(), EDatabaseError);
    DS.First();  // starts over by reopening
    EXPECT_EQ(Id(DS), 1);
    EXPECT_TRUE(DS.GetActive());
    DS.Next();
    EXPECT_EQ(Id(DS), 2);
}

// Out-of-range record numbers are clamped: 0 and -5 go to the first row, 99 to the last, the
// fourth.
TEST(DataSetNavigation, RecordNumbersAreClampedToTheTable)
{
    TPeople People(4);
    auto& DS = *People.DataSet;
    DS.Open();
    EXPECT_EQ(DS.GetRecordCount(), 4);
    const std::pair<int, int> Cases[] = {{3, 3}, {0, 1}, {-5, 1}, {99, 4}, {2, 2}};
    for (auto [Asked, Got] : Cases) {
        DS.SetRecNo(Asked);
        EXPECT_EQ(DS.GetRecNo(), Got) << Asked;
        EXPECT_EQ(Id(DS), Got) << Asked;
    }
}

}  // namespace
