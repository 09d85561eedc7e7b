#include <charconv>
#include <cstring>

#include <quorvel/morvith/errors.h>

#include "sqlitedriver.h"

namespace Morvith::SQLite {

namespace {

// A decimal text bound to SQLite: an integer when it is one and fits, else the nearest double
// (SQLite keeps no other kind of number).
void BindNumeric(sqlite3_stmt* Stmt, int Index, const std::string& Text)
{
    std::int64_t I;
    const char* End = Text.data() + Text.size();
    const char* Start = Text.data() + (!Text.empty() && Text[0] == '+' ? 1 : 0);
    if (auto R = std::from_chars(Start, End, I); R.ec == std::errc() && R.ptr == End) {
        sqlite3_bind_int64(Stmt, Index, I);
        return;
    }
    double D = 0;
    std::from_chars(Start, End, D);
    sqlite3_bind_double(Stmt, Index, D);
}

int BindOne(sqlite3_stmt* Stmt, int Index, const TBindValue& V)
{
    switch (V.Kind) {
        case bkNull: return sqlite3_bind_null(Stmt, Index);
        case bkInteger:
        case bkBoolean: return sqlite3_bind_int64(Stmt, Index, V.Int);
        case bkFloat: return sqlite3_bind_double(Stmt, Index, V.Float);
        case bkNumeric: BindNumeric(Stmt, Index, V.Text); return SQLITE_OK;
        case bkBlob:
            // A null data pointer would bind NULL: an empty blob is a zero-length blob.
            if (V.Text.empty()) return sqlite3_bind_zeroblob(Stmt, Index, 0);
            return sqlite3_bind_blob64(Stmt, Index, V.Text.data(), V.Text.size(), SQLITE_TRANSIENT);
        default:
            // Copied: a dataset still reading may outlive the parameter values it was run with.
            return sqlite3_bind_text64(Stmt, Index, V.Text.data(), V.Text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
}

}  // namespace

TSQLiteStatement::TSQLiteStatement(std::shared_ptr<TSQLiteConnection> Connection)
    : FConnection(std::move(Connection)), FDataSet(std::make_unique<TSQLiteDataSet>(*this))
{
}

TSQLiteStatement::~TSQLiteStatement()
{
    FDataSet.reset();  // closes its cursor while the statement is still whole
    Finalize();
}

void TSQLiteStatement::Finalize() noexcept
{
    if (FStmt) {
        TDatabaseLock Lock(FDatabase->Mutex());
        FStmt.reset();
    }
    FDatabase.reset();
}

void TSQLiteStatement::SetSql(const std::string& Sql)
{
    FDataSet->Close();
    TTranslatedSql Translated = TranslateParamMarkers(Sql, sfSQLite);
    FSql = Sql;
    FTranslated = std::move(Translated);
    Finalize();
    FDataSet->ResetFieldDefs();
}

void TSQLiteStatement::SetParams(const TDBParams& Params) { FValues = MakeBindValues(Params); }

void TSQLiteStatement::CheckConnection() const
{
    if (FConnection->Generation() != FGeneration) throw EDBNotConnected("Not connected to the database");
}

void TSQLiteStatement::Prepare()
{
    if (FStmt && FConnection->Generation() == FGeneration) return;
    Finalize();
    std::uint64_t Generation = 0;
    std::shared_ptr<TDatabase> Database = FConnection->Database(Generation);
    sqlite3* Db = Database->Handle();
    TDatabaseLock Lock(Database->Mutex());
    sqlite3_stmt* Raw = nullptr;
    const char* Tail = nullptr;
    const std::string& Sql = FTranslated.Sql;
    int Rc = sqlite3_prepare_v3(Db, Sql.c_str(), static_cast<int>(Sql.size()), SQLITE_PREPARE_PERSISTENT, &Raw, &Tail);
    TStatementPtr Stmt(Raw);
    if (Rc != SQLITE_OK) RaiseError(Db, Rc);
    if (!Stmt) throw EDBError("The SQL text holds no statement");
    // A second statement would be silently ignored: refuse it instead (whitespace, comments and
    // semicolons after the first are fine).
    sqlite3_stmt* Extra = nullptr;
    Rc = sqlite3_prepare_v2(Db, Tail, -1, &Extra, nullptr);
    TStatementPtr ExtraStmt(Extra);
    if (Rc == SQLITE_OK && Extra) throw EDBError("The SQL text holds more than one statement");
    FStmt = std::move(Stmt);
    FDatabase = std::move(Database);
    FGeneration = Generation;
}

void TSQLiteStatement::Bind()
{
    const std::vector<const TBindValue*> Values = MatchMarkers(FTranslated.Names, FValues);
    TDatabaseLock Lock(Mutex());
    sqlite3_stmt* Stmt = FStmt.get();
    const int Count = sqlite3_bind_parameter_count(Stmt);
    for (int I = 1; I <= Count && I <= static_cast<int>(Values.size()); ++I) {
        const int Rc = BindOne(Stmt, I, *Values[static_cast<std::size_t>(I - 1)]);
        if (Rc != SQLITE_OK) RaiseError(Db(), Rc);
    }
}

bool TSQLiteStatement::HasAllValues() const
{
    for (const TBindValue* V : MatchMarkersLoosely(FTranslated.Names, FValues))
        if (!V) return false;
    return true;
}

void TSQLiteStatement::Reset() noexcept
{
    if (!FStmt) return;
    TDatabaseLock Lock(Mutex());
    sqlite3_reset(FStmt.get());
    sqlite3_clear_bindings(FStmt.get());
}

sqlite3_stmt* TSQLiteStatement::Prepared()
{
    Prepare();
    return FStmt.get();
}

sqlite3_stmt* TSQLiteStatement::Run()
{
    Prepare();
    Reset();
    Bind();
    return FStmt.get();
}

bool TSQLiteStatement::Step()
{
    sqlite3* Db = FDatabase->Handle();
    TDatabaseLock Lock(Mutex());
    const int Rc = sqlite3_step(FStmt.get());
    if (Rc == SQLITE_ROW) return true;
    if (Rc == SQLITE_DONE) return false;
    RaiseError(Db, Rc);
}

int TSQLiteStatement::Execute()
{
    FDataSet->Close();
    sqlite3_stmt* Stmt = Run();
    sqlite3* Db = FDatabase->Handle();
    // The count is read under the same lock as the run, so another thread's changes do not mix in.
    TDatabaseLock Lock(Mutex());
    const sqlite3_int64 Before = sqlite3_total_changes64(Db);
    try {
        while (Step()) {
        }
    } catch (...) {
        Reset();
        throw;
    }
    const bool Changed = sqlite3_total_changes64(Db) != Before;
    const sqlite3_int64 Count = Changed && !sqlite3_stmt_readonly(Stmt) ? sqlite3_changes64(Db) : 0;
    Reset();
    return static_cast<int>(Count);
}

Data::TDataSet* TSQLiteStatement::GetDataset() { return FDataSet.get(); }

}  // namespace Morvith::SQLite
