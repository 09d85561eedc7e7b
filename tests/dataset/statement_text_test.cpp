// The statement text as the engine reads it: parameter markers, and the paged rewrite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorvel/core/client/dataset.h>
#include <quorvel/data/params.h>

#include "recording_provider.h"

using Quorvel::TBaseXDataset;

namespace {

// Parses Text into a fresh list and returns the names in order, keeping duplicates. Each parameter
// found must be untyped input.
std::vector<std::string> Markers(const std::string& Text)
{
    Data::TParams List;
    TBaseXDataset::CreateParams(&List, Text);
    std::vector<std::string> Names;
    for (const auto& P : List) {
        EXPECT_EQ(P->GetDataType(), Data::ftUnknown);
        EXPECT_EQ(P->GetParamType(), Data::ptInput);
        Names.push_back(P->GetName());
    }
    return Names;
}

TEST(ParameterMarkers, FoundOutsideLiteralsInOrderOfAppearance)
{
    struct TCase {
        const char* Text;
        std::vector<std::string> Names;
    };
    // As these cases expect, "::" and ":=" are not markers, and neither is a colon followed by a
    // space or by the end. A name may be quoted after the colon. A name ends at a line break, a
    // comma, ')' or a space, but not at a tab or a colon (":a:b" gives "a:b").
    const TCase Cases[] = {
        {"select * from t where a = :a and b = :b or c = :a", {"a", "b", "a"}},
        {"insert into t values (:id,:name);", {"id", "name"}},
        {":a\n:b\r\n:c\t", {"a", "b", "c\t"}},  // a tab does not end a name
        {"t.x=:x", {"x"}},
        {"'a' || :b", {"b"}},
        {":a:b", {"a:b"}},
        {"select x::text, y from t where z = :z", {"z"}},
        {"::a :b", {"b"}},
        {"set @x := 1", {}},
        {"a = : b", {}},
        {"a = :", {}},
        {"where s = ':inside' and d = \":inside\"", {}},
        {"where s = \"it's\" and a = :a", {"a"}},       // an apostrophe inside "..." is text
        {"where s = 'say \"hi' and a = :a", {"a"}},     // and a double quote inside '...'
        {"where s = 'it''s' and a = :a", {"a"}},
        {":'my name' = 1", {"my name"}},
        {":\"my name\"", {"my name"}},
        {":\"a'b\"", {"a'b"}},
        {":'open", {"open"}},                           // literal still open at the end
        {"where a = :'x',b", {"x"}},
        {"", {}},
    };
    // Each failure prints the text that was scanned.
    for (const TCase& Case : Cases) EXPECT_EQ(Markers(Case.Text), Case.Names) << Case.Text;
}

TEST(ParameterMarkers, ScanningWithoutAListOnlyReads)
{
    // With no list, the text is only scanned and nothing is stored.
    EXPECT_NO_THROW(TBaseXDataset::CreateParams(nullptr, "select :a, ':b'"));
}

// The tail binds :startrow and :finishrow, the parameters the recording provider's Open reads to
// choose its rows.
TEST(PagedRewrite, MatchesTheWorkedExampleByteForByte)
{
    EXPECT_EQ(TBaseXDataset::BuildPagedSQL("select id, name from customer where city = :city order by name"),
              "SELECT * FROM ( \r\n"
              "SELECT ROW_NUMBER() OVER(order by name) AS row_num_internal, \r\n"
              " id, name from customer \r\nwhere city = :city "
              ") as tempset \r\n"
              "WHERE row_num_internal BETWEEN :startrow AND :finishrow");
}

TEST(PagedRewrite, Cases)
{
    const std::string Tail = ") as tempset \r\nWHERE row_num_internal BETWEEN :startrow AND :finishrow";
    // Builds the expected text from the order clause and the body. The leading "select" is dropped
    // and the rest of the text becomes the body.
    auto Paged = [&](const std::string& Order, const std::string& Body) {
        return "SELECT * FROM ( \r\nSELECT ROW_NUMBER() OVER(" + Order + ") AS row_num_internal, \r\n" + Body + Tail;
    };
    struct TCase {
        std::string Text;
        std::string Expected;
    };
    // Empty or blank text gives "". Without an ORDER BY the order is CURRENT_TIMESTAMP. WHERE is
    // matched without regard to case and inside words, and "sel" gives an empty body.
    const TCase Cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"select a from t", Paged("ORDER BY CURRENT_TIMESTAMP", " a from t\r\n")},
        {"\t select a from t order by a \n", Paged("order by a", " a from t \r\n")},
        {"select a from t where a > 1", Paged("ORDER BY CURRENT_TIMESTAMP", " a from t \r\nwhere a > 1")},
        {"SELECT a FROM t Order By a DESC", Paged("Order By a DESC", " a FROM t \r\n")},
        // The first WHERE and ORDER BY anywhere: inside subqueries and identifiers too.
        {"select * from (select id from t where x = 1) s order by id",
         Paged("order by id", " * from (select id from t \r\nwhere x = 1) s ")},
        {"select somewhere_col from t", Paged("ORDER BY CURRENT_TIMESTAMP", " some\r\nwhere_col from t")},
        // "ORDER  BY" with two spaces is not an order clause.
        {"select a from t order  by a", Paged("ORDER BY CURRENT_TIMESTAMP", " a from t order  by a\r\n")},
        {"sel", Paged("ORDER BY CURRENT_TIMESTAMP", "")},
    };
    for (const TCase& Case : Cases) EXPECT_EQ(TBaseXDataset::BuildPagedSQL(Case.Text), Case.Expected) << Case.Text;
}

TEST(PagedRewrite, OfTheDatasetsText)
{
    DatasetTest::TTestDataset DataSet;
    DatasetTest::SetSQLText(DataSet, "select a\nfrom t\norder by a");
    // The dataset's text comes back with a line break after its last line, hence the "\n" added to
    // the expected input.
    EXPECT_EQ(DataSet.BuildPagedSQL(), TBaseXDataset::BuildPagedSQL("select a\nfrom t\norder by a\n"));
}

}  // namespace
