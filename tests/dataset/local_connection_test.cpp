// TXDataset on the local connection over real databases: SQLite in a temporary file and, when
// QUORVEL_TEST_PG names one, PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

#include <quorvel/core/client/dataset.h>
#include <quorvel/core/client/genericdatabase.h>
#include <quorvel/data/fields.h>
#include <quorvel/data/params.h>
#include <quorvel/morvith/factory.h>
#include <quorvel/rtl/path.h>

#include "recording_provider.h"

#include "support/test_database.h"

using namespace Quorvel;
using DatasetTest::TTestDataset;

namespace {

class LocalDataset : public ::testing::TestWithParam<std::string> {
protected:
    // Test programs run in parallel against one PostgreSQL database: each uses its own table.
    static std::string T(std::string Sql)
    {
        // Built once, from the process id. The loop replaces every "people" in the text and ends
        // because the table name contains no "people".
        static const std::string Table = "qvl_dataset_" + std::to_string(getpid());
        for (std::size_t At; (At = Sql.find("people")) != std::string::npos;) Sql.replace(At, 6, Table);
        return Sql;
    }

    void SetUp() override
    {
        // An empty URL means the database is not configured, and the test is skipped. FFile is
        // passed in and removed in TearDown when it is non-empty.
        const std::string Url = QuorvelTest::TestDatabaseUrl(GetParam(), "quorvel-dataset", FFile);
        if (Url.empty()) GTEST_SKIP() << QuorvelTest::NoPostgresMessage;
        Db = std::make_unique<TGenericDatabase>(nullptr);
        Db->SetConnection(Morvith::CreateConnectionFromURL(Url));
        Db->SetConnected(true);
        // Dropped first, so a table left behind by an earlier failed run does not break CREATE.
        Db->ExecSQL(T("DROP TABLE IF EXISTS people"), nullptr);
        Db->ExecSQL(T("CREATE TABLE people (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(30), amount DOUBLE PRECISION)"),
                    nullptr);
    }

    void TearDown() override
    {
        if (Db) {
            try {
                while (Db->InTransaction()) Db->Rollback();
                Db->ExecSQL(T("DROP TABLE IF EXISTS people"), nullptr);
            } catch (...) {
            }
            Db.reset();
        }
        if (!FFile.empty()) std::filesystem::remove(FFile);
    }

    std::unique_ptr<TTestDataset> Query(const std::string& Sql)
    {
        auto DataSet = std::make_unique<TTestDataset>();
        DataSet->SetDatabase(Db.get());
        // The table-name substitution is applied to every statement.
        DatasetTest::SetSQLText(*DataSet, T(Sql));
        return DataSet;
    }

    // Rows 1..Count through a dataset's Execute: name "Name i" (null for multiples of 7), amount i / 2.
    void Fill(int Count)
    {
        auto Insert = Query("insert into people (id, name, amount) values (:id, :name, :amount)");
        // All inserts share one transaction, committed after the last row.
        Db->BeginTransaction();
        for (int I = 1; I <= Count; ++I) {
            Insert->ParamByName("id")->SetAsInteger(I);
            Data::TParam* Name = Insert->ParamByName("name");
            Name->SetAsString("Name " + std::to_string(I));
            // Every seventh name is null, and the navigation test reads it at record 7.
            if (I % 7 == 0) Name->Clear();
            // For example, row 7 stores 3.5.
            Insert->ParamByName("amount")->SetAsFloat(I / 2.0);
            ASSERT_EQ(Insert->Execute(), 1);
        }
        Db->Commit();
    }

    static int Id(Data::TDataSet& DataSet) { return DataSet.FieldByName("ID")->GetAsInteger(); }

    static std::vector<int> WalkIds(Data::TDataSet& DataSet)
    {
        std::vector<int> Ids;
        for (; !DataSet.GetEOF(); DataSet.Next()) Ids.push_back(Id(DataSet));
        return Ids;
    }

    static std::vector<int> Range(int From, int To)
    {
        // Inclusive on both ends, so Range(1, 0) is empty, as the zero-row paging case needs.
        std::vector<int> R(static_cast<std::size_t>(To - From + 1));
        std::iota(R.begin(), R.end(), From);
        return R;
    }

    std::unique_ptr<TGenericDatabase> Db;
    std::string FFile;
};

TEST_P(LocalDataset, OpensAndNavigatesWithValuesAndNulls)
{
    Fill(8);
    auto Ds = Query("select id, name, amount from people order by id");
    Ds->Open();
    EXPECT_EQ(Ds->FieldCount(), 3);
    EXPECT_EQ(Ds->FieldByName("NAME")->GetDataType(), Data::ftString);
    EXPECT_EQ(Id(*Ds), 1);
    EXPECT_EQ(Ds->FieldByName("NAME")->GetAsString(), "Name 1");
    EXPECT_DOUBLE_EQ(Ds->FieldByName("AMOUNT")->GetAsFloat(), 0.5);
    Ds->SetRecNo(7);
    // Row 7's name was cleared by Fill.
    EXPECT_TRUE(Ds->FieldByName("NAME")->IsNull());
    EXPECT_DOUBLE_EQ(Ds->FieldByName("AMOUNT")->GetAsFloat(), 3.5);
    Ds->Last();
    EXPECT_EQ(Id(*Ds), 8);
    EXPECT_EQ(Ds->RecordCount(), 8);
    Ds->Prior();
    Ds->Prior();
    EXPECT_EQ(Id(*Ds), 6);
    Ds->First();
    EXPECT_EQ(WalkIds(*Ds), Range(1, 8));
    Ds->Close();
    Ds->Open();  // again, from the database
    EXPECT_EQ(WalkIds(*Ds), Range(1, 8));
}

TEST_P(LocalDataset, AnEmptyResultOpens)
{
    auto Ds = Query("select id, name from people");
    Ds->Open();
    EXPECT_TRUE(Ds->IsEmpty());
    EXPECT_EQ(Ds->RecordCount(), 0);
    // An empty result closes the provider at the first request.
    EXPECT_FALSE(Ds->GetProvider()->GetActive());
}

TEST_P(LocalDataset, BookmarksComeBackToTheirRows)
{
    Fill(20);
    auto Ds = Query("select id, name from people order by id");
    Ds->Open();
    Ds->SetRecNo(4);
    const Data::TBookmark Four = Ds->GetBookmark();
    Ds->SetRecNo(15);
    const Data::TBookmark Fifteen = Ds->GetBookmark();
    // 15 - 4 = 11.
    EXPECT_EQ(Ds->CompareBookmarks(Four, Fifteen), 11);
    Ds->GotoBookmark(Four);
    EXPECT_EQ(Id(*Ds), 4);
    Ds->Next();
    EXPECT_EQ(Id(*Ds), 5);
    Ds->GotoBookmark(Fifteen);
    EXPECT_EQ(Ds->FieldByName("NAME")->GetAsString(), "Name 15");
}

TEST_P(LocalDataset, RefreshAtARowRefetchesUpToIt)
{
    Fill(60);
    auto Ds = Query("select id, name from people order by id");
    Ds->Open();
    Ds->SetRecNo(50);
    // The change goes straight to the table, so the cached row keeps the old name until Refresh.
    Db->ExecSQL(T("update people set name = 'Fifty' where id = 50"), nullptr);
    EXPECT_EQ(Ds->FieldByName("NAME")->GetAsString(), "Name 50");
    Ds->Refresh();
    EXPECT_EQ(Ds->RecNo(), 50);
    EXPECT_EQ(Id(*Ds), 50);
    EXPECT_EQ(Ds->FieldByName("NAME")->GetAsString(), "Fifty");
    EXPECT_EQ(Ds->ListCount(), 50);
    Ds->Next();
    EXPECT_EQ(Id(*Ds), 51);
}

TEST_P(LocalDataset, AFilterShowsTheAcceptedRows)
{
    Fill(12);
    auto Ds = Query("select id, name from people order by id");
    // Set before Open, so the filter applies from the first row.
    Ds->SetOnFilterRecord([](Data::TDataSet* DataSet, bool& Accept) { Accept = Id(*DataSet) % 3 == 0; });
    Ds->SetFiltered(true);
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds), (std::vector<int>{3, 6, 9, 12}));
    Ds->SetFiltered(false);
    Ds->First();
    EXPECT_EQ(WalkIds(*Ds), Range(1, 12));
}

TEST_P(LocalDataset, UnidirectionalModeWalksForwardOnly)
{
    Fill(30);
    auto Ds = Query("select id, name from people order by id");
    Ds->SetUnidirectional(true);
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds), Range(1, 30));
    EXPECT_EQ(Ds->GetLastPurged(), 27);  // at the end the last row is the current one
    Ds->Prior();
    EXPECT_EQ(Id(*Ds), 29);
    EXPECT_THROW(Ds->Prior(), EXDatasetUnidirectional);
}

TEST_P(LocalDataset, ParametersSurviveATextChange)
{
    Fill(10);
    auto Ds = Query("select id from people where id > :lo and id <= :hi order by id");
    Ds->ParamByName("lo")->SetAsInteger(2);
    Ds->ParamByName("hi")->SetAsInteger(5);
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds), Range(3, 5));
    // The new text keeps lo with its value 2 and drops hi.
    DatasetTest::SetSQLText(*Ds, T("select id from people where id > :lo order by id"));
    EXPECT_FALSE(Ds->GetActive());
    EXPECT_EQ(Ds->GetParams()->Count(), 1);
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds), Range(3, 10));
}

TEST_P(LocalDataset, PagedQueriesFetchPagesOfPageSizePlusOne)
{
    struct TCase {
        int Rows;
        std::vector<int> PageEnds;
    };
    // 25 rows take three windows; 22 rows need an empty third window; 5 rows fit one window; 0
    // rows give a single request ending at 0.
    const TCase Cases[] = {{25, {11, 22, 25}}, {22, {11, 22, 22}}, {5, {5}}, {0, {0}}};
    for (const TCase& Case : Cases) {
        // The table is emptied and refilled for each case.
        Db->ExecSQL(T("delete from people"), nullptr);
        Fill(Case.Rows);
        auto Ds = Query("select id, name from people order by id");
        Ds->SetPageSize(10);
        std::vector<int> PageEnds;
        Ds->SetOnPageRequested([&](Rtl::TObject*) { PageEnds.push_back(Ds->ListCount()); });
        Ds->Open();
        EXPECT_EQ(Ds->FieldCount(), 2);
        EXPECT_EQ(Ds->FindField("row_num_internal"), nullptr);
        std::vector<int> Ids = WalkIds(*Ds);
        // Sorted before the comparison, so only which rows arrive is checked, not their order.
        std::sort(Ids.begin(), Ids.end());
        EXPECT_EQ(Ids, Range(1, Case.Rows)) << Case.Rows << " rows";
        EXPECT_EQ(PageEnds, Case.PageEnds) << Case.Rows << " rows";
    }
}

TEST_P(LocalDataset, PagedQueriesKeepTheirOwnParametersAndCanFetchAll)
{
    Fill(25);
    auto Ds = Query("select id, name from people where id > :lo order by id");
    Ds->ParamByName("lo")->SetAsInteger(3);
    Ds->SetPageSize(10);
    int Pages = 0;
    Ds->SetOnPageRequested([&](Rtl::TObject*) { ++Pages; });
    Ds->Open();
    // 22 rows have an id above 3, and the first window holds 11 of them.
    EXPECT_EQ(Ds->ListCount(), 11);
    EXPECT_EQ(Ds->RecordCount(), 22);  // the rest in one request
    // One page request at opening and one for the rest.
    EXPECT_EQ(Pages, 2);
    std::vector<int> Ids = WalkIds(*Ds);
    std::sort(Ids.begin(), Ids.end());
    EXPECT_EQ(Ids, Range(4, 25));
}

TEST_P(LocalDataset, ExecuteAnswersTheRowsAffected)
{
    Fill(10);
    auto Update = Query("update people set amount = 0 where id <= :n");
    Update->ParamByName("n")->SetAsInteger(4);
    // Ids 1 to 4 match.
    EXPECT_EQ(Update->Execute(), 4);
    auto Ds = Query("select id from people where amount = 0 order by id");
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds), Range(1, 4));
}

// Each test runs once per database, and the parameter value becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Databases, LocalDataset, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });

}  // namespace
