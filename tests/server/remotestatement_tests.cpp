// TRemoteStatement writing result streams from a real SQLite file into a memory stream.
#include <gtest/gtest.h>

#include <quorvel/core/server/remotedatabase.h>
#include <quorvel/core/server/remotestatement.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/streams.h>

#include "cue_driver.h"
#include "support/raw_http.h"

using namespace QuorvelTest;
using Quorvel::TRemoteDatabase;
using Quorvel::TRemoteStatement;

namespace {

// The table has 1000 rows, with ids 1 to 1000 and names 'n1' to 'n1000'. Every test uses one
// connected instance and one statement on it.
class RemoteStatement : public ::testing::Test {
protected:
    void SetUp() override {
        File = TempDatabaseFile();
        ExecSql(File, "CREATE TABLE big (id INTEGER PRIMARY KEY, name VARCHAR(10))");
        ExecSql(File,
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
                "INSERT INTO big SELECT x, 'n' || x FROM c");
        Cues = std::make_shared<TCues>();
        DB = std::make_shared<TRemoteDatabase>(CueConnection(File, Cues), "u", "p");
        DB->Connect();
        Statement = DB->CreateStatement();
    }
    void TearDown() override { std::remove(File.c_str()); }

    // The parameter records of Body (what follows its SQL text) as a stream.
    static std::unique_ptr<Rtl::TBytesStream> ParamsOf(const TParamBody& Body) {
        const TByteString& B = Body.Bytes();
        // The body starts with the SQL's length as a 4-byte integer, then the SQL. For an 8-byte
        // SQL text, the parameters start at offset 12.
        const auto SqlLength = static_cast<std::size_t>(AsInt32(B.substr(0, 4)));
        const std::string Rest = B.substr(4 + SqlLength);
        return std::make_unique<Rtl::TBytesStream>(Rtl::TBytes(Rest.begin(), Rest.end()));
    }
    static TByteString Text(Rtl::TBytesStream& S) {
        auto B = S.Bytes();
        return TByteString(B.begin(), B.end());
    }

    using TOperation = void (TRemoteStatement::*)(Rtl::TStream&, Rtl::TStream&);
    // Runs Operation with the SQL and parameters of Body; the output and the failure text.
    std::pair<TByteString, std::string> Run(TOperation Operation, const TParamBody& Body, const std::string& Sql) {
        // ChangeSql runs outside the try, so a driver that refuses the text in SetSql throws out
        // of Run to the caller.
        Statement->ChangeSql(Sql);
        auto Params = ParamsOf(Body);
        Rtl::TBytesStream Out;
        std::string Failure;
        try {
            ((*Statement).*Operation)(*Params, Out);
        } catch (const std::exception& E) {
            // The failure text is the class name, a colon and the message, the same shape the
            // server writes into its error entity.
            Failure = Rtl::ExceptionClassName(E) + ": " + E.what();
        }
        // The output is returned even on failure, so rows written before an error can still be
        // checked.
        return {Text(Out), Failure};
    }

    std::string File;
    std::shared_ptr<TCues> Cues;
    std::shared_ptr<TRemoteDatabase> DB;
    std::shared_ptr<TRemoteStatement> Statement;
};

TEST_F(RemoteStatement, SqlReachesTheDriverOnlyWhenItChanges) {
    // An empty text on a new statement does not reach the driver.
    Statement->ChangeSql("");
    EXPECT_EQ(Cues->SetSqlCalls, 0);  // an empty text on a new statement is no change
    Statement->ChangeSql("SELECT 1");
    Statement->ChangeSql("SELECT 1");
    EXPECT_EQ(Cues->SetSqlCalls, 1);
    // The comparison is case-sensitive: a change of case alone reaches the driver.
    Statement->ChangeSql("select 1");
    EXPECT_EQ(Cues->SetSqlCalls, 2);
}

TEST_F(RemoteStatement, RowsWithParameters) {
    const std::string Sql = "SELECT id, name FROM big WHERE id BETWEEN :lo AND :hi ORDER BY id";
    // With lo = 5 and hi = 7 the rows are ids 5, 6 and 7, so the third row's name is "n7".
    auto Body = TParamBody(Sql).Integer("lo", 5).Integer("hi", 7);
    auto [Bytes, Failure] = Run(&TRemoteStatement::GetFieldsData, Body, Sql);
    ASSERT_EQ(Failure, "");
    auto R = DecodeResult(Bytes, TBodyKind::DataFields);
    ASSERT_FALSE(R.Malformed);
    ASSERT_EQ(R.Fields.size(), 2u);
    EXPECT_EQ(R.Fields[0].Name, "id");
    EXPECT_EQ(R.Fields[1].Name, "name");
    ASSERT_EQ(R.Rows.size(), 3u);
    EXPECT_EQ(AsCString(R.Rows[2][1]), "n7");
    EXPECT_EQ(Cues->LastParamCount, 2);

    // The SQL is unchanged, so this call does not reach SetSql; the same prepared statement runs
    // again with the same two parameters.
    auto [Rows, Failure2] = Run(&TRemoteStatement::GetData, Body, Sql);
    ASSERT_EQ(Failure2, "");
    auto D = DecodeResult(Rows, TBodyKind::Data, 2);
    EXPECT_EQ(D.Rows.size(), 3u);
}

TEST_F(RemoteStatement, EmptyResults) {
    const std::string Sql = "SELECT id, name FROM big WHERE id < 0";
    auto [Combined, F1] = Run(&TRemoteStatement::GetFieldsData, TParamBody(Sql), Sql);
    ASSERT_EQ(F1, "");
    auto R = DecodeResult(Combined, TBodyKind::DataFields);
    EXPECT_EQ(R.Fields.size(), 2u);
    EXPECT_EQ(R.Rows.size(), 0u);
    // The combined form ends with four 0xFF bytes even when there are no rows, while GetData with
    // no rows writes no bytes at all.
    EXPECT_EQ(Combined.substr(Combined.size() - 4), std::string("\xFF\xFF\xFF\xFF", 4));
    auto [Rows, F2] = Run(&TRemoteStatement::GetData, TParamBody(Sql), Sql);
    EXPECT_EQ(F2, "");
    EXPECT_EQ(Rows, "");
}

TEST_F(RemoteStatement, FailureAfterHundredRowsFollowsTheRows) {
    // abs() of the smallest integer overflows: an error raised by the database while it steps.
    const std::string Sql =
        "SELECT id, CASE WHEN id > 100 THEN abs(id * 0 - 9223372036854775807 - 1) ELSE id END AS v "
        "FROM big ORDER BY id";
    auto [Bytes, Failure] = Run(&TRemoteStatement::GetData, TParamBody(Sql), Sql);
    EXPECT_EQ(Failure.rfind("ESQLiteError: ", 0), 0u) << Failure;
    auto R = DecodeResult(Bytes, TBodyKind::Data, 2);
    EXPECT_FALSE(R.Malformed);
    EXPECT_EQ(R.Rows.size(), 100u);
    ASSERT_TRUE(R.HasError);
    // The error entity written after the rows carries the same class-and-message text as the
    // raised exception.
    EXPECT_EQ(R.Error, Failure);
}

TEST_F(RemoteStatement, FailureBeforeOutputGivesOnlyTheErrorEntity) {
    const std::string Sql = "SELECT * FROM no_such_table";
    for (auto Operation : {&TRemoteStatement::GetData, &TRemoteStatement::GetFields,
                           &TRemoteStatement::GetFieldsData}) {
        TByteString Bytes;
        std::string Failure;
        try {
            std::tie(Bytes, Failure) = Run(Operation, TParamBody(Sql), Sql);
        } catch (const std::exception&) {
            // The driver may refuse the text already in SetSql, before any output.
            EXPECT_EQ(Bytes, "");
            continue;
        }
        ASSERT_NE(Failure, "");
        ASSERT_GE(Bytes.size(), 8u);
        // The first four bytes decode to -2, the next four to the length of the text that follows.
        // For a 30-byte message the body is 38 bytes.
        EXPECT_EQ(AsInt32(Bytes.substr(0, 4)), -2);
        EXPECT_EQ(AsInt32(Bytes.substr(4, 4)), static_cast<std::int32_t>(Bytes.size() - 8));
        EXPECT_EQ(Bytes.substr(8), Failure);
    }
}

TEST_F(RemoteStatement, LostConnectionAnswersEveryOperation) {
    const std::string Sql = "SELECT id FROM big";
    Cues->Disconnected = true;
    // The class name is the plain "Exception": every operation raises Rtl::Exception with the same
    // message and writes it into the body.
    const std::string Expected = "Exception: Connect call required before Execute";
    for (auto Operation : {&TRemoteStatement::GetData, &TRemoteStatement::GetFields,
                           &TRemoteStatement::GetFieldsData}) {
        auto [Bytes, Failure] = Run(Operation, TParamBody(Sql), Sql);
        EXPECT_EQ(Failure, Expected);
        auto R = DecodeResult(Bytes, TBodyKind::Data, 1);
        EXPECT_TRUE(R.HasError);
        EXPECT_EQ(R.Error, Expected);
    }
    auto Params = ParamsOf(TParamBody(Sql));
    try {
        // Execute has no output stream, so here the failure can only be raised.
        Statement->Execute(*Params);
        ADD_FAILURE() << "Execute ran on a lost connection";
    } catch (const Rtl::Exception& Failure) {
        EXPECT_EQ(Failure.Message(), "Connect call required before Execute");
    }
}

TEST_F(RemoteStatement, ExecuteWithoutParametersStillSetsThem) {
    Statement->ChangeSql("DELETE FROM big WHERE id <= 3");
    Rtl::TBytesStream NoParams;
    // Ids 1 to 3 are deleted, so Execute reports 3 rows.
    EXPECT_EQ(Statement->Execute(NoParams), 3);
    // Even an empty parameter stream leads to one SetParams call, with zero parameters.
    EXPECT_EQ(Cues->SetParamsCalls, 1);
    EXPECT_EQ(Cues->LastParamCount, 0);
}

TEST_F(RemoteStatement, MalformedParametersAreReportedInTheBody) {
    const std::string Sql = "SELECT id FROM big WHERE id = :id";
    // A parameter record cut off inside its value, and bare garbage.
    for (const TByteString& Tail : {TByteString("\x02\0\0\0id\x03\0\x04\0\0\0\x05\0", 15), TByteString("\x01\x02\x03", 3)}) {
        auto [Bytes, Failure] = Run(&TRemoteStatement::GetData, TParamBody(Sql).Raw(Tail), Sql);
        EXPECT_EQ(Failure.rfind("EWireFormatError: ", 0), 0u) << Failure;
        auto R = DecodeResult(Bytes, TBodyKind::Data, 1);
        EXPECT_TRUE(R.HasError);
        EXPECT_EQ(R.Rows.size(), 0u);
    }
}

}  // namespace
