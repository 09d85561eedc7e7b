// TGenericDatabase end to end on real databases: SQLite in a temporary file and, when
// QUORVEL_TEST_PG names one, PostgreSQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include <quorvel/core/client/genericdatabase.h>
#include <quorvel/data/params.h>
#include <quorvel/morvith/factory.h>
#include <quorvel/rtl/path.h>

#include "support/test_database.h"

using namespace Quorvel;

namespace {

class TGenericDatabaseOn : public ::testing::TestWithParam<std::string> {
protected:
    // Tests run in parallel processes against one PostgreSQL database: each uses its own table.
    static std::string T(std::string Sql) {
        static const std::string Table = "qvl_local_" + std::to_string(getpid());
        for (std::size_t At; (At = Sql.find("qvl_local_t")) != std::string::npos;) Sql.replace(At, 11, Table);
        return Sql;
    }

    void SetUp() override {
        const std::string Url = QuorvelTest::TestDatabaseUrl(GetParam(), "quorvel-local", FFile);
        if (Url.empty()) GTEST_SKIP() << QuorvelTest::NoPostgresMessage;
        Db = std::make_unique<TGenericDatabase>(nullptr);
        Db->SetConnection(Morvith::CreateConnectionFromURL(Url));
        Db->SetConnected(true);
        Db->ExecSQL(T("DROP TABLE IF EXISTS qvl_local_t"), nullptr);
        const std::string BlobType = GetParam() == "sqlite" ? "BLOB" : "BYTEA";
        Db->ExecSQL(T("CREATE TABLE qvl_local_t (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), "
                      "amount DOUBLE PRECISION, data " + BlobType + ")"),
                    nullptr);
    }
    void TearDown() override {
        if (Db) {
            try {
                while (Db->InTransaction()) Db->Rollback();
                Db->ExecSQL(T("DROP TABLE IF EXISTS qvl_local_t"), nullptr);
            } catch (...) {
            }
            Db.reset();
        }
        if (!FFile.empty()) std::filesystem::remove(FFile);
    }

    int Insert(int Id, const char* Name, double Amount) {
        Data::TParams P;
        P.CreateParam(Data::ftInteger, "id", Data::ptInput)->SetAsInteger(Id);
        Data::TParam* N = P.CreateParam(Data::ftString, "name", Data::ptInput);
        if (Name) N->SetAsString(Name);
        P.CreateParam(Data::ftFloat, "amount", Data::ptInput)->SetAsFloat(Amount);
        return Db->ExecSQL(T("INSERT INTO qvl_local_t (id, name, amount) VALUES (:id, :name, :amount)"), &P);
    }

    int Count() {
        std::unique_ptr<TXDatasetProvider> P = Db->CreateProvider();
        P->ChangeSql(T("SELECT COUNT(*) AS n FROM qvl_local_t"));
        P->Open(nullptr);
        const TXFieldDef& Def = *P->GetFieldDefs(nullptr)[0];
        Rtl::TBytes Buffer(static_cast<std::size_t>(Data::NativeDataSize(Def.GetDataType(), Def.GetSize())));
        P->GetData(0, Buffer, static_cast<int>(Buffer.size()));
        std::int64_t N = 0;
        std::memcpy(&N, Buffer.data(), std::min<std::size_t>(Buffer.size(), sizeof N));
        return static_cast<int>(N);
    }

    std::unique_ptr<TGenericDatabase> Db;

private:
    std::string FFile;
};

}  // namespace

TEST_P(TGenericDatabaseOn, ParameterisedExecSQL) {
    EXPECT_EQ(Insert(1, "one", 1.5), 1);
    EXPECT_EQ(Insert(2, "two", 2.5), 1);
    EXPECT_EQ(Insert(3, nullptr, 3.5), 1);
    Data::TParams P;
    P.CreateParam(Data::ftFloat, "limit", Data::ptInput)->SetAsFloat(2.0);
    EXPECT_EQ(Db->ExecSQL(T("UPDATE qvl_local_t SET name = 'big' WHERE amount > :limit"), &P), 2);
    EXPECT_EQ(Db->ExecSQL(T("DELETE FROM qvl_local_t WHERE id = 99"), nullptr), 0);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Db->GetSqlDialect(), GetParam() == "sqlite" ? "SQLite" : "PostgreSQL");
}

TEST_P(TGenericDatabaseOn, NestedTransactions) {
    Db->BeginTransaction();
    Insert(1, "kept", 1);
    Db->BeginTransaction();
    Insert(2, "dropped", 2);
    Db->Rollback();  // the inner one only
    EXPECT_TRUE(Db->InTransaction());
    Db->BeginTransaction();
    Insert(3, "kept too", 3);
    Db->Commit();
    Db->Commit();
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(Count(), 2);

    Db->BeginTransaction();
    Db->BeginTransaction();
    Insert(4, "inner", 4);
    Db->Commit();    // into the outer one
    Db->Rollback();  // which takes it back
    EXPECT_EQ(Count(), 2);
}

// What the dataset engine does with a provider: definitions, positions, then row by row and
// column by column.
TEST_P(TGenericDatabaseOn, ProviderReadsColumnByColumn) {
    Insert(1, "alpha", 1.25);
    Insert(2, nullptr, -2.5);
    Insert(3, "gamma", 0);
    Data::TParams Blob;
    Blob.CreateParam(Data::ftBlob, "data", Data::ptInput)->SetAsBlob({0, 1, 2, 0xFF});
    Db->ExecSQL(T("UPDATE qvl_local_t SET data = :data WHERE id = 1"), &Blob);

    std::unique_ptr<TXDatasetProvider> P = Db->CreateProvider();
    P->ChangeSql(T("SELECT id, name, amount, data FROM qvl_local_t WHERE id >= :min ORDER BY id"));
    Data::TParams Params;
    Params.CreateParam(Data::ftInteger, "min", Data::ptInput)->SetAsInteger(1);

    // Described before opening, without running the query for rows.
    const TXFieldDefList& Defs = P->GetFieldDefs(&Params);
    ASSERT_EQ(Defs.size(), 4u);
    EXPECT_EQ(Defs[0]->GetName(), "id");
    EXPECT_EQ(Defs[1]->GetName(), "name");
    EXPECT_EQ(Defs[1]->GetDataType(), Data::ftString);
    EXPECT_EQ(Defs[2]->GetDataType(), Data::ftFloat);
    EXPECT_TRUE(Data::IsBlobType(Defs[3]->GetDataType()));
    std::vector<Data::TFieldType> Types;
    std::vector<int> Sizes;
    for (const auto& D : Defs) {
        Types.push_back(D->GetDataType());
        Sizes.push_back(Data::NativeDataSize(D->GetDataType(), D->GetSize()));
    }

    P->Open(&Params);
    EXPECT_TRUE(P->GetActive());
    EXPECT_EQ(P->FieldByName("ID"), 0);
    EXPECT_EQ(P->FieldByName("Amount"), 2);
    EXPECT_EQ(P->FieldByName("missing"), -1);

    std::vector<std::string> Names;
    std::vector<double> Amounts;
    std::vector<std::int64_t> Ids;
    std::vector<std::size_t> BlobSizes;
    while (!P->GetEOF()) {
        Rtl::TBytes Id(static_cast<std::size_t>(Sizes[0])), Name(static_cast<std::size_t>(Sizes[1])),
            Amount(static_cast<std::size_t>(Sizes[2]));
        ASSERT_FALSE(P->IsNull(0));
        P->GetData(0, Id, Sizes[0]);
        std::int64_t IdValue = 0;
        std::memcpy(&IdValue, Id.data(), Id.size());  // 4 or 8 bytes, little-endian
        Ids.push_back(IdValue);
        if (P->IsNull(1)) {
            Names.push_back("<null>");
        } else {
            P->GetData(1, Name, Sizes[1]);
            Names.emplace_back(reinterpret_cast<const char*>(Name.data()));
        }
        P->GetData(2, Amount, Sizes[2]);
        double A = 0;
        std::memcpy(&A, Amount.data(), sizeof A);
        Amounts.push_back(A);
        Rtl::TMemoryStream S;
        P->BlobToStream(3, S);
        BlobSizes.push_back(static_cast<std::size_t>(S.GetSize()));
        P->Next();
    }
    EXPECT_EQ(Ids, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(Names, (std::vector<std::string>{"alpha", "<null>", "gamma"}));
    EXPECT_EQ(Amounts, (std::vector<double>{1.25, -2.5, 0}));
    EXPECT_EQ(BlobSizes, (std::vector<std::size_t>{4, 0, 0}));
    P->Close();
    P->Close();
    EXPECT_FALSE(P->GetActive());

    // The same provider runs again on its kept statement, with new parameters.
    Params.ParamByName("min")->SetAsInteger(3);
    P->Open(&Params);
    ASSERT_FALSE(P->GetEOF());
    P->Next();
    EXPECT_TRUE(P->GetEOF());
}

TEST_P(TGenericDatabaseOn, EmptyResult) {
    std::unique_ptr<TXDatasetProvider> P = Db->CreateProvider();
    P->ChangeSql(T("SELECT id FROM qvl_local_t"));
    P->Open(nullptr);
    EXPECT_TRUE(P->GetActive());
    EXPECT_TRUE(P->GetEOF());
    P->Close();
    EXPECT_FALSE(P->GetActive());
}

// A dataset whose field is larger or smaller than the driver's: GetData copies what fits and
// never writes outside the buffer it was given.
TEST_P(TGenericDatabaseOn, GetDataWithAnotherSize) {
    Insert(1, "abcdef", 0);
    std::unique_ptr<TXDatasetProvider> P = Db->CreateProvider();
    P->ChangeSql(T("SELECT name FROM qvl_local_t"));
    P->Open(nullptr);
    const TXFieldDef& Def = *P->GetFieldDefs(nullptr)[0];
    const int Size = Data::NativeDataSize(Def.GetDataType(), Def.GetSize());
    ASSERT_GT(Size, 6);

    Rtl::TBytes Exact(static_cast<std::size_t>(Size));
    P->GetData(0, Exact, Size);
    EXPECT_STREQ(reinterpret_cast<const char*>(Exact.data()), "abcdef");

    Rtl::TBytes Larger(static_cast<std::size_t>(Size) + 8, 0xAA);
    P->GetData(0, Larger, Size + 8);
    EXPECT_TRUE(std::equal(Exact.begin(), Exact.end(), Larger.begin()));
    EXPECT_EQ(Larger.back(), 0);  // past the driver's value: zero

    Rtl::TBytes Smaller(4, 0xAA);
    P->GetData(0, Smaller, 3);
    EXPECT_EQ(Smaller, (Rtl::TBytes{'a', 'b', 'c', 0xAA}));

    Rtl::TBytes Short(2, 0xAA);
    P->GetData(0, Short, Size);  // Size claims more than the array holds
    EXPECT_EQ(Short, (Rtl::TBytes{'a', 'b'}));
}

INSTANTIATE_TEST_SUITE_P(Databases, TGenericDatabaseOn, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& Info) { return Info.param; });
