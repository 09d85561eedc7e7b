// The provider-support defaults of a dataset without SQL, and the table name providers find in
// a statement.
#include <gtest/gtest.h>

#include <quorvel/data/providersupport.h>

#include "dataset_fixture.h"

using namespace Data;
using namespace DataSetTest;

namespace {

TEST(GetTableNameFromSQL, FindsTheFirstTableAfterFrom)
{
    // The name is taken after the first FROM outside string literals and comments, with quotes and
    // brackets removed and any schema prefix kept. A subquery, a statement without FROM and an
    // empty string give "".
    const std::pair<const char*, const char*> Cases[] = {
        {"select * from customer where id = :id", "customer"},
        {"SELECT a, b FROM Orders o JOIN x ON 1=1", "Orders"},
        {"select 'from nowhere' as t from \"My Table\"", "My Table"},
        {"select * from public.customer", "public.customer"},
        {"select * -- from comment\n from t2", "t2"},
        {"select /* from c */ 1 from [t 3]", "t 3"},
        {"select * from (select * from t) q", ""},
        {"select 1", ""},
        {"", ""},
        {"delete from items where id = 1", "items"},
    };
    for (auto [SQL, Table] : Cases) EXPECT_EQ(GetTableNameFromSQL(SQL), Table) << SQL;
}

// A dataset without SQL answers false, unknown, empty or null. The statement calls throw an error
// that names both the dataset and its class.
TEST(ProviderSupport, ADataSetWithoutSQLAnswersNeutrally)
{
    TPeople People(2);
    auto& DS = *People.DataSet;
    DS.Open();
    EXPECT_FALSE(DS.PSIsSQLBased());
    EXPECT_FALSE(DS.PSIsSQLSupported());
    EXPECT_FALSE(DS.PSInTransaction());
    EXPECT_EQ(DS.PSGetCommandType(), ctUnknown);
    EXPECT_EQ(DS.PSGetTableName(), "");
    EXPECT_EQ(DS.PSGetCommandText(), "");
    EXPECT_EQ(DS.PSGetParams(), nullptr);
    EXPECT_EQ(DS.PSGetIndexDefs(), nullptr);
    EXPECT_FALSE(DS.PSUpdateRecord(ukModify, &DS));
    try {
        DS.PSExecuteStatement("delete from t", nullptr);
        FAIL();
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "People: SQL not supported: TMemoryDataSet");
    }
    EXPECT_THROW(DS.PSExecute(), EDatabaseError);
    // The untyped overload without a result place is the plain statement.
    EXPECT_THROW(DS.PSExecuteStatement("delete from t", nullptr, nullptr), EDatabaseError);
}

TEST(ProviderSupport, KeyFieldsAreTheFieldsMarkedAsKey)
{
    TPeople People(2);
    auto& DS = *People.DataSet;
    DS.Open();
    // No field is marked as a key at first.
    EXPECT_EQ(DS.PSGetKeyFields(), "");
    for (const char* Name : {"ID", "CITY"})
        DS.FieldByName(Name)->SetProviderFlags(TProviderFlags{pfInUpdate, pfInWhere, pfInKey});
    // Only fields with pfInKey count, and their names are joined with semicolons.
    EXPECT_EQ(DS.PSGetKeyFields(), "ID;CITY");
}

// The new error takes its message and class name from the failure, and its previous-error code
// from the earlier update error (17). It takes 0 when there is none.
TEST(ProviderSupport, UpdateErrorsWrapTheFailureAndThePreviousOne)
{
    TPeople People(1);
    const EUpdateError Previous("earlier", "", 17, 0, "EDatabaseError");
    const auto Error = People.DataSet->PSGetUpdateException(Rtl::EConvertError("bad value"), &Previous);
    EXPECT_STREQ(Error->what(), "bad value");
    EXPECT_EQ(Error->GetPreviousError(), 17);
    EXPECT_EQ(Error->GetOriginalClassName(), "EConvertError");
    EXPECT_EQ(People.DataSet->PSGetUpdateException(std::runtime_error("x"), nullptr)->GetPreviousError(), 0);
}

}  // namespace
