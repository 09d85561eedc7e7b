// Every mapped type, on both drivers: a value goes in as a parameter of its field type and comes
// back as a field of the mapped type, in the native buffer format of the result streams.
#include <cstring>
#include <functional>

#include <quorvel/data/fielddefs.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/datetime.h>

#include "driverfixture.h"

using namespace Morvith;
using namespace Data;
using MorvithTest::DriverTest;

namespace {

// The native bytes a field gives.
std::vector<std::uint8_t> NativeBytes(TField* F)
{
    // The buffer is sized from DataSize, and GetData must return true because every caller passes
    // a non-null field.
    std::vector<std::uint8_t> B(static_cast<std::size_t>(F->DataSize()));
    EXPECT_TRUE(F->GetData(B.data()));
    return B;
}

template <typename T>
T Native(TField* F)
{
    T V{};
    // The native size must equal sizeof(T) before copying, so a field of another width fails the
    // check instead of being read with the wrong size.
    EXPECT_EQ(F->DataSize(), static_cast<int>(sizeof V));
    EXPECT_TRUE(F->GetData(&V));
    return V;
}

const std::string Unicode = "h\u00e9llo w\u00f6rld \u2713 \xF0\x9F\x98\x80";  // 2-, 3- and 4-byte characters

Rtl::TBytes AllBytes()
{
    Rtl::TBytes B;
    // Every byte value from 0 to 255 appears once, zero included, so the blob must pass each one
    // through unchanged.
    for (int I = 0; I < 256; ++I) B.push_back(static_cast<std::uint8_t>(I));
    return B;
}

std::string LongText()
{
    std::string S;
    // Each line holds the 22-byte Unicode text plus a number, so 2000 lines come to tens of
    // kilobytes, far past any VARCHAR size used here.
    for (int I = 0; I < 2000; ++I) S += Unicode + " " + std::to_string(I) + "\n";
    return S;
}

// One case: the column declaration for each driver, the parameter type and value to insert, the
// field type expected back, and Check for further assertions on the fetched field.
struct TRoundTrip {
    const char* Name;
    const char* SQLiteType;
    const char* PgType;
    TFieldType ParamType;
    Rtl::Variant Value;
    TFieldType Expected;
    std::function<void(TField*)> Check;
};

const Rtl::TDateTime SomeDate = Rtl::EncodeDate(2024, 2, 29);
const Rtl::TDateTime SomeTime = Rtl::EncodeTime(13, 45, 30, 250);
// Year 1, 1 January; the date-year-one case expects native value 1, so the native date counts days
// with this date as day 1.
const Rtl::TDateTime EarlyDate = Rtl::EncodeDate(1, 1, 1);

std::vector<TRoundTrip> Cases()
{
    return {
        {"int32", "INT", "integer", ftInteger, Rtl::Variant(42), ftInteger,
         [](TField* F) {
             EXPECT_EQ(F->GetAsInteger(), 42);
             // 42 is 0x2A, stored in four bytes with the least significant byte first.
             EXPECT_EQ(NativeBytes(F), (std::vector<std::uint8_t>{0x2A, 0, 0, 0}));
         }},
        {"int32-negative-limit", "INT", "integer", ftInteger, Rtl::Variant(-2147483647 - 1), ftInteger,
         [](TField* F) { EXPECT_EQ(Native<std::int32_t>(F), -2147483647 - 1); }},
        {"int64", "BIGINT", "bigint", ftLargeint, Rtl::Variant(std::int64_t{9007199254740993}), ftLargeint,
         [](TField* F) { EXPECT_EQ(Native<std::int64_t>(F), 9007199254740993); }},
        {"int16", "SMALLINT", "smallint", ftSmallint, Rtl::Variant(-7), ftSmallint,
         [](TField* F) { EXPECT_EQ(Native<std::int16_t>(F), -7); }},
        {"boolean", "BOOLEAN", "boolean", ftBoolean, Rtl::Variant(true), ftBoolean,
         [](TField* F) {
             EXPECT_TRUE(F->GetAsBoolean());
             // The native boolean is 16 bits wide and holds 1 for true.
             EXPECT_EQ(Native<std::uint16_t>(F), 1);
         }},
        {"double", "DOUBLE", "double precision", ftFloat, Rtl::Variant(0.1), ftFloat,
         [](TField* F) { EXPECT_EQ(Native<double>(F), 0.1); }},
        {"double-tiny", "REAL", "float8", ftFloat, Rtl::Variant(5e-324), ftFloat,
         [](TField* F) { EXPECT_EQ(Native<double>(F), 5e-324); }},
        {"numeric", "NUMERIC(10,2)", "numeric(10,2)", ftFMTBcd, Rtl::Variant("12345678.91"), ftFMTBcd,
         [](TField* F) {
             EXPECT_EQ(Rtl::BcdToStr(Native<Rtl::TBcd>(F)), "12345678.91");
             // GetSize holds the scale, 2, from numeric(10,2).
             EXPECT_EQ(F->GetSize(), 2);
         }},
        {"currency", "MONEY", "money", ftCurrency, Rtl::Variant(Rtl::Currency::FromUnits(-1234567800)), ftCurrency,
         [](TField* F) { EXPECT_EQ(Native<double>(F), -123456.78); }},
        {"varchar", "VARCHAR(20)", "varchar(20)", ftString, Rtl::Variant(Unicode), ftString,
         [](TField* F) {
             EXPECT_EQ(F->GetAsString(), Unicode);
             // VARCHAR(20) gives size 80, four bytes per declared character, so 20 characters of
             // 4-byte UTF-8 still fit.
             EXPECT_EQ(F->GetSize(), 80);
             std::vector<std::uint8_t> B = NativeBytes(F);
             // The native buffer holds UTF-8 ending in a NUL, which is where the std::string built
             // from the pointer stops.
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(B.data())), Unicode);
         }},
        {"varchar-wide-param", "VARCHAR(20)", "varchar(20)", ftWideString, Rtl::Variant(Unicode), ftString,
         [](TField* F) { EXPECT_EQ(F->GetAsString(), Unicode); }},
        {"text", "TEXT", "text", ftMemo, Rtl::Variant(LongText()), ftMemo,
         [](TField* F) { EXPECT_EQ(F->GetAsString(), LongText()); }},
        {"blob", "BLOB", "bytea", ftBlob, Rtl::Variant(AllBytes()), ftBlob,
         [](TField* F) { EXPECT_EQ(F->GetAsBytes(), AllBytes()); }},
        {"date", "DATE", "date", ftDate, Rtl::Variant::FromDateTime(SomeDate), ftDate,
         [](TField* F) {
             // The native date equals the Date day count of DateTimeToTimeStamp.
             EXPECT_EQ(Native<std::int32_t>(F), Rtl::DateTimeToTimeStamp(SomeDate).Date);
             EXPECT_EQ(F->GetAsDateTime(), SomeDate);
         }},
        {"date-year-one", "DATE", "date", ftDate, Rtl::Variant::FromDateTime(EarlyDate), ftDate,
         [](TField* F) { EXPECT_EQ(Native<std::int32_t>(F), 1); }},
        {"time", "TIME", "time", ftTime, Rtl::Variant::FromDateTime(SomeTime), ftTime,
         [](TField* F) { EXPECT_EQ(Native<std::int32_t>(F), ((13 * 60 + 45) * 60 + 30) * 1000 + 250); }},
        {"datetime", "DATETIME", "timestamp", ftDateTime, Rtl::Variant::FromDateTime(SomeDate + SomeTime),
         ftDateTime,
         [](TField* F) {
             const Rtl::TTimeStamp TS = Rtl::DateTimeToTimeStamp(SomeDate + SomeTime);
             // The native datetime is a double of milliseconds: Date * MSecsPerDay + Time from the
             // same TTimeStamp.
             EXPECT_EQ(Native<double>(F), static_cast<double>(TS.Date) * Rtl::MSecsPerDay + TS.Time);
         }},
        {"guid", "UUID", "uuid", ftGuid, Rtl::Variant("6f9619ff-8b86-d011-b42d-00c04fc964ff"), ftGuid,
         [](TField* F) {
             std::vector<std::uint8_t> B = NativeBytes(F);
             // 39 bytes: the 38-character braced GUID plus a terminating NUL. The lowercase
             // unbraced input comes back uppercase and in braces.
             ASSERT_EQ(B.size(), 39u);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(B.data()), 39),
                       std::string("{6F9619FF-8B86-D011-B42D-00C04FC964FF}\0", 39));
         }},
        {"null-int", "INT", "integer", ftInteger, Rtl::Variant::Null(), ftInteger,
         [](TField* F) {
             EXPECT_TRUE(F->IsNull());
             // GetData on a null field returns false and writes nothing, so nullptr is an accepted
             // buffer here.
             EXPECT_FALSE(F->GetData(nullptr));
         }},
        {"null-text", "VARCHAR(5)", "varchar(5)", ftString, Rtl::Variant::Null(), ftString,
         [](TField* F) { EXPECT_TRUE(F->IsNull()); }},
        {"null-date", "DATE", "date", ftDate, Rtl::Variant::Null(), ftDate,
         [](TField* F) { EXPECT_TRUE(F->IsNull()); }},
    };
}

}  // namespace

TEST_P(DriverTest, EveryMappedTypeRoundTrips)
{
    int N = 0;
    for (const TRoundTrip& C : Cases()) {
        SCOPED_TRACE(C.Name);
        // Each case gets its own table, rt0, rt1 and so on, so a failing case does not disturb the
        // next.
        const std::string Table = "rt" + std::to_string(N++);
        Exec("CREATE TABLE " + Table + " (v " + Type(C.SQLiteType, C.PgType) + ")");
        // The parameter is named "V" while the SQL says :v, so binding must match names without
        // regard to case. Exactly one row must be affected.
        EXPECT_EQ(Exec("INSERT INTO " + Table + " (v) VALUES (:v)", {TDBParam("V", C.ParamType, C.Value)}), 1);
        auto Stmt = Query("SELECT v FROM " + Table);
        TDataSet* DS = Stmt->GetDataset();
        ASSERT_EQ(DS->FieldCount(), 1);
        ASSERT_FALSE(DS->GetEOF());
        TField* F = DS->Fields()[0];
        EXPECT_EQ(F->GetDataType(), C.Expected);
        C.Check(F);
        DS->Next();
        // Exactly one row comes back.
        EXPECT_TRUE(DS->GetEOF());
    }
}

TEST_P(DriverTest, FieldDefsDescribeWithoutRunning)
{
    // id is declared INTEGER on SQLite and bigint on PostgreSQL, and both are expected as
    // ftLargeint.
    Exec(std::string("CREATE TABLE people (id ") + Type("INTEGER", "bigint") +
         " NOT NULL, name VARCHAR(30) NOT NULL, note TEXT, born DATE)");
    Exec("INSERT INTO people VALUES (1, 'Ann', NULL, NULL)");
    auto Stmt = std::dynamic_pointer_cast<IDBDatasetStatement>(FConn->CreateStatement());
    // Division by zero fails when a row is computed (PostgreSQL), so describing must not compute one.
    Stmt->SetSql(std::string("SELECT p.*, ") + Type("p.id + 0", "1/0") + " AS broken FROM people p");
    TDataSet* DS = Stmt->GetDataset();
    // Update fills the field definitions from the statement's description; GetActive stays false,
    // so the dataset was not opened.
    DS->FieldDefs().Update();
    EXPECT_FALSE(DS->GetActive());
    TFieldDefs& Defs = DS->FieldDefs();
    ASSERT_EQ(Defs.Count(), 5);
    EXPECT_EQ(Defs[0]->GetName(), "id");
    EXPECT_EQ(Defs[0]->GetDataType(), ftLargeint);
    EXPECT_TRUE(Defs[0]->GetRequired());
    EXPECT_EQ(Defs[1]->GetDataType(), ftString);
    // VARCHAR(30) gives 120, four bytes per character.
    EXPECT_EQ(Defs[1]->GetSize(), 120);
    EXPECT_TRUE(Defs[1]->GetRequired());
    EXPECT_EQ(Defs[2]->GetDataType(), ftMemo);
    EXPECT_FALSE(Defs[2]->GetRequired());
    EXPECT_EQ(Defs[3]->GetDataType(), ftDate);
    // The computed column carries no NOT NULL, so it is not required.
    EXPECT_FALSE(Defs[4]->GetRequired());
    // Describing needs no parameter values; running does.
    Stmt->SetSql("SELECT * FROM people WHERE id = :id");
    DS->FieldDefs().Update();
    EXPECT_EQ(DS->FieldDefs().Count(), 4);
    // With :id still unbound, describing worked but opening raises EDBParameterError.
    EXPECT_THROW(DS->Open(), EDBParameterError);
    Stmt->SetParams({TDBParam("id", ftLargeint, std::int64_t{1})});
    DS->Open();
    EXPECT_EQ(DS->FieldCount(), 4);
    EXPECT_TRUE(DS->FieldByName("name")->GetRequired());
    EXPECT_EQ(DS->FieldByName("name")->GetAsString(), "Ann");
}

TEST_P(DriverTest, RepeatedColumnNamesGetDistinctFields)
{
    auto Stmt = Query("SELECT 1 AS a, 2 AS a, 3 AS \"A\"");
    TDataSet* DS = Stmt->GetDataset();
    ASSERT_EQ(DS->FieldCount(), 3);
    EXPECT_EQ(DS->Fields()[0]->GetFieldName(), "a");
    EXPECT_EQ(DS->Fields()[1]->GetFieldName(), "a_1");
    EXPECT_EQ(DS->Fields()[2]->GetFieldName(), "A_2");
    // The second "a" becomes "a_1", and the quoted "A" also gets a suffix, so names clash without
    // regard to case; the suffixed field still reads its own value, 3.
    EXPECT_EQ(DS->Fields()[2]->GetAsInteger(), 3);
}
