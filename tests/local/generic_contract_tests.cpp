// TGenericDatabase and TGenericProvider against a recording driver, for what a real database
// cannot show: which driver calls are made, how often and in what order, and columns that are
// hidden or have no type.
#include <gtest/gtest.h>

#include <quorvel/core/client/genericdatabase.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/params.h>

#include "wire/fake_result.h"

using namespace Quorvel;
using QuorvelTest::TFakeResult;

namespace {

// One log shared by the connection, its statements and its transactions. The counters hand out ids
// from 1.
struct TDriverLog {
    std::vector<std::string> Calls;
    int Statements = 0;
    int Transactions = 0;
    bool FailEnd = false;
    // Each call is followed by ';', so an empty log gives "".
    std::string Join() const {
        std::string S;
        for (const auto& C : Calls) S += C + ";";
        return S;
    }
};

class TRecordingTransaction : public Morvith::IDBTransaction {
public:
    TRecordingTransaction(TDriverLog& Log, int Id) : FLog(Log), FId(Id) {}
    void Commit() override { End("commit"); }
    void Rollback() override { End("rollback"); }

private:
    void End(const char* What) {
        // Recorded before a failure, so a failed commit still appears in Calls.
        FLog.Calls.push_back(std::string(What) + " T" + std::to_string(FId));
        if (FLog.FailEnd) throw Morvith::EDBError("end failed");
    }
    TDriverLog& FLog;
    int FId;
};

class TRecordingStatement : public Morvith::IDBDatasetStatement {
public:
    TRecordingStatement(TDriverLog& Log, std::function<void(TFakeResult&)> Setup) : FLog(Log) {
        // Ids follow creation order across the whole log, so the first statement is S1.
        FId = ++Log.Statements;
        if (Setup) Setup(FResult);
    }
    void SetSql(const std::string& Sql) override { Record("sql " + Sql); }
    void SetParams(const Morvith::TDBParams& Params) override {
        std::string S = "params";
        // An empty list logs a bare "params"; a clear value shows as null.
        for (const auto& P : Params) S += " " + P.Name() + "=" + (P.Value().IsClear() ? "null" : P.Value().ToString());
        Record(S);
    }
    int Execute() override {
        Record("execute");
        return 7;
    }
    // The result lives in the statement and is valid as long as the statement is.
    Data::TDataSet* GetDataset() override { return &FResult; }

private:
    void Record(const std::string& What) { FLog.Calls.push_back("S" + std::to_string(FId) + " " + What); }
    TDriverLog& FLog;
    int FId;
    TFakeResult FResult;
};

// A statement of a driver that has no dataset statements.
class TPlainStatement : public Morvith::IDBStatement {
public:
    void SetSql(const std::string&) override {}
    void SetParams(const Morvith::TDBParams&) override {}
    int Execute() override { return 0; }
};

class TRecordingConnection : public Morvith::IDBConnection {
public:
    explicit TRecordingConnection(TDriverLog& Log) : FLog(Log) {}
    void Connect() override {
        FLog.Calls.push_back("connect");
        FConnected = true;
    }
    void Disconnect() override {
        FLog.Calls.push_back("disconnect");
        FConnected = false;
    }
    bool IsConnected() override { return FConnected; }
    std::shared_ptr<Morvith::IDBStatement> CreateStatement() override {
        if (PlainStatements) return std::make_shared<TPlainStatement>();
        // Setup is copied into each new statement and run in its constructor, so it has to be set
        // before the statement is created.
        return std::make_shared<TRecordingStatement>(FLog, Setup);
    }
    std::shared_ptr<Morvith::IDBTransaction> BeginTransaction() override {
        return std::make_shared<TRecordingTransaction>(FLog, ++FLog.Transactions);
    }
    std::string SqlDialect() override { return "Recording"; }

    std::function<void(TFakeResult&)> Setup;  // shapes each new statement's result
    bool PlainStatements = false;

private:
    TDriverLog& FLog;
    bool FConnected = false;
};

class TGenericContract : public ::testing::Test {
protected:
    // Log is declared before Connection and Db, so it already exists when the connection takes a
    // reference to it.
    TGenericContract() : Connection(std::make_shared<TRecordingConnection>(Log)), Db(nullptr) {
        Db.SetConnection(Connection);
    }
    TDriverLog Log;
    std::shared_ptr<TRecordingConnection> Connection;
    TGenericDatabase Db;
};

template <typename F>
std::string MessageOf(F&& Call) {
    try {
        Call();
    } catch (const Rtl::Exception& E) {
        return E.ClassName() + ": " + E.Message();
    }
    return "no exception";
}

}  // namespace

TEST(GenericDatabase, WithoutConnection) {
    TGenericDatabase Db(nullptr);
    EXPECT_FALSE(Db.GetConnected());
    // Disconnecting and asking for the dialect need no connection. Commit and Rollback fail with
    // the transaction error, not the missing-connection one.
    Db.SetConnected(false);
    EXPECT_EQ(Db.GetSqlDialect(), "");
    const std::string Missing = "EGenericDatabaseException: Connection property not set on TGenericDatabase component";
    EXPECT_EQ(MessageOf([&] { Db.SetConnected(true); }), Missing);
    EXPECT_EQ(MessageOf([&] { Db.BeginTransaction(); }), Missing);
    EXPECT_EQ(MessageOf([&] { Db.ExecSQL("DELETE FROM T", nullptr); }), Missing);
    EXPECT_EQ(MessageOf([&] { Db.Commit(); }), "Exception: Cannot commit. Not in transaction.");
    EXPECT_EQ(MessageOf([&] { Db.Rollback(); }), "Exception: Cannot rollback. Not in transaction.");

    // A new provider answers GetActive and Close without reaching for a statement.
    std::unique_ptr<TXDatasetProvider> P = Db.CreateProvider();
    // GetActive, Close and ChangeSql answer without a connection; GetFieldDefs and Open do not.
    EXPECT_FALSE(P->GetActive());
    P->Close();
    P->ChangeSql("SELECT 1");
    EXPECT_EQ(MessageOf([&] { P->GetFieldDefs(nullptr); }), Missing);
    EXPECT_EQ(MessageOf([&] { P->Open(nullptr); }), Missing);
}

TEST_F(TGenericContract, SetConnectedCallsTheDriverEveryTimeWithoutEvents) {
    int Events = 0;
    Db.SetBeforeConnect([&](Rtl::TObject*) { ++Events; });
    Db.SetAfterConnect([&](Rtl::TObject*) { ++Events; });
    Db.SetConnected(true);
    // Each SetConnected(true) calls the driver again, and no event handler is raised.
    Db.SetConnected(true);
    EXPECT_TRUE(Db.GetConnected());
    Db.SetConnected(false);
    EXPECT_EQ(Log.Join(), "connect;connect;disconnect;");
    EXPECT_EQ(Events, 0);
    EXPECT_EQ(Db.GetSqlDialect(), "Recording");
}

TEST_F(TGenericContract, TransactionsNestAndEndLatestFirst) {
    Db.BeginTransaction();
    Db.BeginTransaction();
    Db.Commit();
    EXPECT_TRUE(Db.InTransaction());
    Db.Rollback();
    EXPECT_FALSE(Db.InTransaction());
    // Ends go latest first: the second transaction (T2) is committed and then T1 is rolled back.
    EXPECT_EQ(Log.Join(), "commit T2;rollback T1;");

    // A failing end still ends that level.
    Db.BeginTransaction();
    Log.FailEnd = true;
    // The end is attempted with FailEnd set, so the commit throws, and the transaction level is
    // still gone afterwards.
    EXPECT_THROW(Db.Commit(), Morvith::EDBError);
    EXPECT_FALSE(Db.InTransaction());
}

TEST_F(TGenericContract, ExecSQLRunsOnANewStatementEachCall) {
    Data::TParams Empty;
    Data::TParams Params;
    Params.CreateParam(Data::ftInteger, "id", Data::ptInput)->SetAsInteger(3);
    Params.CreateParam(Data::ftString, "name", Data::ptInput);
    EXPECT_EQ(Db.ExecSQL("DELETE FROM T", nullptr), 7);
    EXPECT_EQ(Db.ExecSQL("DELETE FROM T", &Empty), 7);
    EXPECT_EQ(Db.ExecSQL("UPDATE T SET N = :name WHERE ID = :id", &Params), 7);
    // Each call gets a new statement. A null list sends no parameters, an empty list sends a bare
    // "params", and parameters go in creation order with the unassigned name shown as null.
    EXPECT_EQ(Log.Join(),
              "S1 sql DELETE FROM T;S1 execute;"
              "S2 sql DELETE FROM T;S2 params;S2 execute;"
              "S3 sql UPDATE T SET N = :name WHERE ID = :id;S3 params id=3 name=null;S3 execute;");
}

TEST_F(TGenericContract, DriverWithoutDatasetStatements) {
    Connection->PlainStatements = true;
    EXPECT_EQ(MessageOf([&] { Db.ExecSQL("DELETE FROM T", nullptr); }),
              "Exception: IDBConnection does not support IDBDatasetStatement interfaces. "
              "Could not create Quorvel connection instance.");
}

TEST_F(TGenericContract, FieldDefsLeaveOutHiddenAndTypelessColumnsAndAreKept) {
    // The typeless column and the faHiddenCol column are left out. The fourth Add argument becomes
    // Required, and size and precision carry over.
    Connection->Setup = [](TFakeResult& R) {
        R.FieldDefs().Add("ID", Data::ftInteger, 0, true);
        R.FieldDefs().Add("Nothing", Data::ftUnknown);
        R.FieldDefs().Add("RowId", Data::ftLargeint)->SetAttributes(Data::TFieldAttributes{Data::faHiddenCol});
        Data::TFieldDef* Amount = R.FieldDefs().Add("Amount", Data::ftFMTBcd, 2);
        Amount->SetPrecision(12);
    };
    std::unique_ptr<TXDatasetProvider> P = Db.CreateProvider();
    P->ChangeSql("SELECT * FROM T");
    const TXFieldDefList& Defs = P->GetFieldDefs(nullptr);
    ASSERT_EQ(Defs.size(), 2u);
    EXPECT_EQ(Defs[0]->GetName(), "ID");
    EXPECT_EQ(Defs[0]->GetDataType(), Data::ftInteger);
    EXPECT_TRUE(Defs[0]->GetRequired());
    EXPECT_EQ(Defs[1]->GetName(), "Amount");
    EXPECT_EQ(Defs[1]->GetSize(), 2);
    EXPECT_EQ(Defs[1]->GetPrecision(), 12);
    // The second call returns the same list without asking the driver again.
    EXPECT_EQ(&P->GetFieldDefs(nullptr), &Defs);
    EXPECT_EQ(P->GetFieldDefs(nullptr).size(), 2u);
    // The definitions were known: no parameters were handed over to describe the columns.
    EXPECT_EQ(Log.Join(), "S1 sql SELECT * FROM T;");
}

TEST_F(TGenericContract, ProviderKeepsItsStatementAndNeverPassesAnEmptyText) {
    Connection->Setup = [](TFakeResult& R) { R.Columns = {{"ID", Data::ftInteger, 0, 0, false}}; };
    std::unique_ptr<TXDatasetProvider> P = Db.CreateProvider();
    P->ChangeSql("SELECT 1");
    P->Open(nullptr);
    EXPECT_TRUE(P->GetActive());
    EXPECT_TRUE(P->GetEOF());
    // Open and Execute on an active provider both fail and reach no driver call.
    EXPECT_EQ(MessageOf([&] { P->Open(nullptr); }), "EAssertionFailed: query is active!");
    EXPECT_EQ(MessageOf([&] { P->Execute(nullptr); }), "EAssertionFailed: query is active!");
    P->ChangeSql("");
    EXPECT_FALSE(P->GetActive());
    EXPECT_EQ(P->Execute(nullptr), 7);
    // Only S1 appears: the first "params" comes from Open and the second from Execute.
    // ChangeSql("") closed the provider but sent no text, so Execute ran "SELECT 1" again.
    EXPECT_EQ(Log.Join(), "S1 sql SELECT 1;S1 params;S1 params;S1 execute;");
}
