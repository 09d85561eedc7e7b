// Data sources and links: state reporting, enabling, circular links, teardown in any order,
// and the master link a detail dataset follows.
#include <gtest/gtest.h>

#include <quorvel/rtl/forms.h>
#include <quorvel/rtl/properties.h>

#include "dataset_fixture.h"

using namespace Data;
using namespace DataSetTest;

namespace {

// Open reports one state change and one data change, Edit through the source another pair, the
// NAME assignment a data change naming its field, and Cancel a last pair, which is the log checked
// below.
TEST(DataSource, ReportsTheDataSetStateToItsLinksAndEvents)
{
    TPeople People(3);
    std::vector<std::string> Log;
    People.Source->SetOnStateChange([&](Rtl::TObject*) { Log.push_back("state"); });
    People.Source->SetOnDataChange([&](Rtl::TObject*, TField* Field) {
        Log.push_back(Field ? "data " + Field->GetFieldName() : "data");
    });
    // The link is attached while the dataset is still closed, so it starts inactive and sees the
    // opening as a change of its active state.
    TRecordingLink Link;
    Link.SetDataSource(People.Source);
    EXPECT_FALSE(Link.GetActive());
    People.DataSet->Open();
    EXPECT_TRUE(Link.GetActive());
    EXPECT_EQ(People.Source->GetState(), dsBrowse);
    People.Source->Edit();   // AutoEdit
    EXPECT_EQ(People.DataSet->GetState(), dsEdit);
    EXPECT_TRUE(Link.GetEditing());
    People.DataSet->FieldByName("NAME")->SetAsString("x");
    People.DataSet->Cancel();
    EXPECT_EQ(Log, (std::vector<std::string>{"state", "data", "state", "data", "data NAME", "state", "data"}));

    // The test never closes the dataset, yet disabling the source alone makes it report dsInactive
    // and turns its links inactive; enabling it makes them active again.
    People.Source->SetEnabled(false);
    EXPECT_FALSE(Link.GetActive());
    EXPECT_EQ(People.Source->GetState(), dsInactive);
    People.Source->SetEnabled(true);
    EXPECT_TRUE(Link.GetActive());
}

TEST(DataSource, RefusesACircleOfMasters)
{
    Rtl::TComponent Owner(nullptr);
    auto* DS = new QuorvelTest::TMemoryDataSet(&Owner);
    auto* Source = new TDataSource(&Owner);
    // A dataset whose master source is Source: linking Source to it would close a circle.
    struct TDetail : QuorvelTest::TMemoryDataSet {
        TDataSource* Master = nullptr;
        using TMemoryDataSet::TMemoryDataSet;
        TDataSource* GetDataSource() const override { return Master; }
    };
    auto* Detail = new TDetail(&Owner);
    Detail->Master = Source;
    Source->SetDataSet(DS);
    // IsLinkedTo holds for the dataset the source feeds (DS), not for a dataset that merely names
    // the source as its master (Detail).
    EXPECT_FALSE(Detail->IsLinkedTo(Source));
    EXPECT_TRUE(DS->IsLinkedTo(Source));
    // Feeding Detail from Source would make Source the master of its own dataset, so the
    // assignment throws and Source keeps DS.
    EXPECT_THROW(Source->SetDataSet(Detail), EDatabaseError);
    EXPECT_EQ(Source->GetDataSet(), DS);
}

// Each pass makes a fresh set because one of the three objects is destroyed early: the source
// (order 0), the dataset (order 1) or the link (order 2). The others must forget it.
TEST(DataSource, EitherSideMayGoFirst)
{
    for (int Order = 0; Order < 3; ++Order) {
        auto People = std::make_unique<TPeople>(3);
        auto Link = std::make_unique<TRecordingLink>();
        // Three buffers give the link a window of records, so the dataset has more than one buffer
        // to keep in step during teardown.
        Link->SetBufferCount(3);
        Link->SetDataSource(People->Source);
        People->DataSet->Open();
        if (Order == 0) {
            delete People->Source;
            EXPECT_EQ(Link->GetDataSource(), nullptr);
            EXPECT_FALSE(Link->GetActive());
        } else if (Order == 1) {
            delete People->DataSet;
            EXPECT_EQ(People->Source->GetDataSet(), nullptr);
            EXPECT_FALSE(Link->GetActive());
        } else {
            Link.reset();
            EXPECT_TRUE(People->Source->DataLinks().empty());
            // With the link gone and off the source's list, moving the dataset has no link left to
            // notify.
            People->DataSet->Next();
        }
        // Each pass ends by destroying what is left, link first, so teardown also runs after each
        // partial deletion.
        Link.reset();
        People.reset();
    }
}

TEST(DataSource, AFormLinksItAndOpensTheDataSetOnceEverythingIsRead)
{
    // The class is registered under the name the text uses, so reading can resolve TMemoryDataSet;
    // it is unregistered at the end so the registration does not outlast the test.
    Rtl::RegisterClass<QuorvelTest::TMemoryDataSet>("TMemoryDataSet");
    Rtl::TComponent Root(nullptr);
    // The dataset is made and filled in code because the text gives only its properties, not its
    // columns.
    auto* People = new QuorvelTest::TMemoryDataSet(&Root);
    People->SetName("People");
    FillPeople(*People, 2);
    // The data source comes after the dataset's Active in the text, and still sees it open.
    Rtl::ReadComponentInto(Root, "object Root: TComponent\n"
                                 "  object People: TMemoryDataSet\n"
                                 "    Active = True\n"
                                 "    AutoCalcFields = False\n"
                                 "  end\n"
                                 "  object Source: TDataSource\n"
                                 "    DataSet = People\n"
                                 "    AutoEdit = False\n"
                                 "  end\n"
                                 "end\n");
    auto* Source = dynamic_cast<TDataSource*>(Root.FindComponent("Source"));
    ASSERT_NE(Source, nullptr);
    EXPECT_EQ(Source->GetDataSet(), People);
    EXPECT_FALSE(Source->GetAutoEdit());
    EXPECT_TRUE(People->GetActive());
    EXPECT_FALSE(People->GetAutoCalcFields());
    EXPECT_EQ(Source->GetState(), dsBrowse);
    // Writing the root back must keep both the link to People and its Active property.
    const std::string Text = Rtl::WriteComponentToText(Root);
    EXPECT_NE(Text.find("DataSet = People"), std::string::npos) << Text;
    EXPECT_NE(Text.find("Active = True"), std::string::npos) << Text;
    Rtl::UnRegisterClass("TMemoryDataSet");
}

// A detail that follows the master's ID field.
struct TMasterDetail : ::testing::Test {
    // Four master rows, while the detail has two rows of its own; the link belongs to Detail and
    // follows Master's source.
    TPeople Master{4};
    QuorvelTest::TMemoryDataSet Detail;
    TMasterDataLink Link{&Detail};
    std::vector<std::string> Log;

    // The detail opens and the field name is set before the link is attached. The master is still
    // closed, and the log is cleared last, so each test sees only its own events.
    void SetUp() override
    {
        FillPeople(Detail, 2);
        Link.SetOnMasterChange([this](Rtl::TObject* Sender) {
            EXPECT_EQ(Sender, &Link);
            Log.push_back("change");
        });
        Link.SetOnMasterDisable([this](Rtl::TObject*) { Log.push_back("disable"); });
        Detail.Open();
        Link.SetFieldNames("ID");
        Link.SetDataSource(Master.Source);
        Log.clear();
    }
    // The link is detached before the members are destroyed, so Master's source no longer lists it
    // when Link goes.
    void TearDown() override { Link.SetDataSource(nullptr); }
};

TEST_F(TMasterDetail, MasterChangesReachTheDetail)
{
    Master.DataSet->Open();
    // The named field is resolved against the master's fields once the master opens, and the
    // opening itself is the first change.
    ASSERT_EQ(Link.Fields().size(), 1u);
    EXPECT_EQ(Link.Fields()[0], Master.DataSet->FieldByName("ID"));
    EXPECT_EQ(Log, (std::vector<std::string>{"change"}));
    Master.DataSet->Next();
    Master.DataSet->Edit();
    Master.DataSet->FieldByName("NAME")->SetAsString("x");   // not a linked field
    Master.DataSet->FieldByName("ID")->SetAsInteger(99);
    Master.DataSet->Post();
    // Scrolling, starting the edit, the ID change and the post's re-read; the NAME change is
    // none of the detail's business.
    EXPECT_EQ(Log, (std::vector<std::string>(5, "change")));
    // Closing the master ends with a disable notice rather than a change.
    Master.DataSet->Close();
    EXPECT_EQ(Log.back(), "disable");
}

TEST_F(TMasterDetail, AnUnknownMasterFieldIsReported)
{
    Master.DataSet->Open();
    // An unknown name throws and leaves the link with no fields.
    EXPECT_THROW(Link.SetFieldNames("NOPE"), EDatabaseError);
    EXPECT_TRUE(Link.Fields().empty());
}

// The detail's pending edit is posted, not cancelled, before the master moves: the detail is
// browsing again and keeps the new NAME.
TEST_F(TMasterDetail, TheMasterEndsAnEditOfTheDetailBeforeItMoves)
{
    Master.DataSet->Open();
    Detail.Edit();
    Detail.FieldByName("NAME")->SetAsString("detail edit");
    Master.DataSet->Next();
    EXPECT_EQ(Detail.GetState(), dsBrowse);
    EXPECT_EQ(Detail.FieldByName("NAME")->GetAsString(), "detail edit");
}

}  // namespace
