// TXDataset in a text form: its published properties are read, resolved and written back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <quorvel/core/client/dataset.h>
#include <quorvel/data/datalink.h>
#include <quorvel/data/fields.h>
#include <quorvel/data/params.h>
#include <quorvel/rtl/forms.h>
#include <quorvel/rtl/properties.h>

#include "recording_provider.h"

namespace {

class FormTest : public ::testing::Test {
protected:
    // The form reader creates Db1 by its class name, so the class is registered for each test and
    // removed afterwards.
    void SetUp() override { Rtl::RegisterClass<DatasetTest::TRecordingDatabase>("TRecordingDatabase"); }
    void TearDown() override { Rtl::UnRegisterClass("TRecordingDatabase"); }
};

// The writing test compares output against this exact string, so it must stay in the writer's
// layout, with two spaces of indentation per level.
const char* const FormText = R"(object Form1: TComponent
  object Db1: TRecordingDatabase
  end
  object Query1: TXDataset
    Database = Db1
    SQL.Strings = (
      'select id, name, notes'
      'from people where id > :id')
    Active = True
    AutoCalcFields = False
    Filtered = True
  end
end
)";

TEST_F(FormTest, ADatasetReadFromAFormOpensOnceLoaded)
{
    // Active = True takes effect once loading is done, after Database and SQL have been resolved.
    std::unique_ptr<Rtl::TComponent> Form = Rtl::ReadComponentFromText(FormText);
    auto* Query = dynamic_cast<Quorvel::TXDataset*>(Form->FindComponent("Query1"));
    auto* Db = dynamic_cast<DatasetTest::TRecordingDatabase*>(Form->FindComponent("Db1"));
    ASSERT_NE(Query, nullptr);
    ASSERT_NE(Db, nullptr);
    EXPECT_EQ(Query->GetDatabase(), Db);
    EXPECT_EQ(Query->GetSQL()->GetText(), "select id, name, notes\nfrom people where id > :id\n");
    ASSERT_EQ(Query->GetParams()->Count(), 1);
    EXPECT_EQ(Query->GetParams()->Items(0)->GetName(), "id");
    EXPECT_TRUE(Query->GetActive());
    EXPECT_FALSE(Query->GetAutoCalcFields());
    EXPECT_TRUE(Query->GetFiltered());
    // Only one provider is created, although both Database and SQL are set during loading.
    EXPECT_EQ(Db->CallsOf({"CreateProvider"}).size(), 1u);
    EXPECT_EQ(Query->FieldByName("ID")->GetAsInteger(), 1);
}

TEST_F(FormTest, WritingStoresWhatDiffersFromTheDefaults)
{
    std::unique_ptr<Rtl::TComponent> Form = Rtl::ReadComponentFromText(FormText);
    // A round trip gives back identical text.
    EXPECT_EQ(Rtl::WriteComponentToText(*Form), FormText);

    auto* Query = dynamic_cast<Quorvel::TXDataset*>(Form->FindComponent("Query1"));
    Query->Close();
    Query->SetAutoCalcFields(true);
    Query->SetFiltered(false);
    Query->SetDatabase(nullptr);
    Query->GetSQL()->Clear();
    // With every property back at its default, nothing is written for Query1.
    EXPECT_EQ(Rtl::WriteComponentToText(*Form),
              "object Form1: TComponent\n  object Db1: TRecordingDatabase\n  end\n"
              "  object Query1: TXDataset\n  end\nend\n");
}

TEST_F(FormTest, TheDataSourcePropertyRefusesARecursiveLink)
{
    Quorvel::TXDataset Master(nullptr);
    Data::TDataSource Source(nullptr);
    Source.SetDataSet(&Master);
    try {
        // Source's dataset is Master itself, so the link is refused and the property stays unset.
        Master.SetDataSource(&Source);
        FAIL() << "linked a dataset to its own data source";
    } catch (const Rtl::Exception& E) {
        EXPECT_EQ(E.Message(), "Recursive");
    }
    EXPECT_EQ(Master.GetDataSource(), nullptr);
    Quorvel::TXDataset Detail(nullptr);
    // Another dataset may use the same source.
    Detail.SetDataSource(&Source);
    EXPECT_EQ(Detail.GetDataSource(), &Source);
}

}  // namespace
