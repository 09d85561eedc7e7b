/*
 * Opens, closes and hands out the SQLite database for a connection, and runs its nested
 * transaction commands. FLock guards the shared TDatabase and the transaction stack, while the
 * database's own mutex serializes calls on the handle, which is opened in no-mutex mode.
 * Statements get the shared handle together with a generation number that rises at each open and
 * close, so they can tell a handle from an earlier session. Closing rolls back any open
 * transaction before letting go of the handle.
 */
#include <quorvel/morvith/errors.h>
#include <quorvel/morvith/sqlite.h>

#include "sqlitedriver.h"

namespace Morvith {

std::shared_ptr<IDBConnection> CreateSQLiteConnection(const std::string& FileName)
{
    return std::make_shared<SQLite::TSQLiteConnection>(FileName);
}

namespace SQLite {

namespace {

// Another connection holding a lock is waited for this long before SQLITE_BUSY is reported.
constexpr int BusyTimeoutMs = 5000;

}  // namespace

// Prefers the handle's extended code and message; without a handle only Rc's generic text is
// known.
void RaiseError(sqlite3* Db, int Rc)
{
    const int Extended = Db ? sqlite3_extended_errcode(Db) : Rc;
    const char* Msg = Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Rc);
    throw ESQLiteError(Msg ? Msg : sqlite3_errstr(Rc), Extended);
}

TSQLiteConnection::~TSQLiteConnection() { CloseDatabase(); }

// Does nothing when already open, so repeated calls keep one handle.
void TSQLiteConnection::Connect()
{
    std::lock_guard Guard(FLock);
    if (FDatabase) return;
    sqlite3* Raw = nullptr;
    // NOMUTEX: the driver serializes the calls itself (TDatabase::Mutex).
    const int Rc = sqlite3_open_v2(FFileName.c_str(), &Raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before Rc is checked, since SQLite can hand back a handle even when opening fails; the
    // message is copied into a string before the throw destroys it.
    TDatabasePtr Handle(Raw);
    if (Rc != SQLITE_OK) {
        const std::string Msg = Raw ? sqlite3_errmsg(Raw) : sqlite3_errstr(Rc);
        throw ESQLiteError("Cannot open database '" + FFileName + "': " + Msg, Rc);
    }
    // Extended codes let RaiseError report, for example, a unique-constraint failure apart from
    // other constraint errors.
    sqlite3_extended_result_codes(Raw, 1);
    sqlite3_busy_timeout(Raw, BusyTimeoutMs);
    FDatabase = std::make_shared<TDatabase>(std::move(Handle));
    // A new generation marks a new session for statements holding an older number.
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void TSQLiteConnection::Disconnect()
{
    std::lock_guard Guard(FLock);
    CloseDatabase();
}

void TSQLiteConnection::CloseDatabase() noexcept
{
    // Being noexcept, a failed ROLLBACK is ignored; the stack is cleared either way so the next
    // session starts at depth 0.
    if (!FDatabase) return;
    // Statements may keep the handle alive a little longer; a transaction must not live on with it.
    if (FTransactions.Depth() > 0) {
        TDatabaseLock Lock(FDatabase->Mutex());
        sqlite3_exec(FDatabase->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    FTransactions.Clear();
    // Statements still holding the shared TDatabase keep the handle alive until they let go of it.
    FDatabase.reset();
    FGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool TSQLiteConnection::IsConnected()
{
    std::lock_guard Guard(FLock);
    return FDatabase != nullptr;
}

// Reads the handle and the generation under the same lock, so the pair always belongs to one
// session.
std::shared_ptr<TDatabase> TSQLiteConnection::Database(std::uint64_t& Generation)
{
    std::lock_guard Guard(FLock);
    if (!FDatabase) throw EDBNotConnected("Not connected to the database");
    Generation = FGeneration.load(std::memory_order_acquire);
    return FDatabase;
}

std::shared_ptr<IDBStatement> TSQLiteConnection::CreateStatement()
{
    return std::make_shared<TSQLiteStatement>(shared_from_this());
}

// Takes the database mutex, as every call on the handle must.
void TSQLiteConnection::ExecControl(TDatabase& Database, const std::string& Sql)
{
    TDatabaseLock Lock(Database.Mutex());
    sqlite3* Db = Database.Handle();
    const int Rc = sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr);
    if (Rc != SQLITE_OK) RaiseError(Db, Rc);
}

// The transaction keeps the connection alive through shared_from_this and ends through
// EndTransaction.
std::shared_ptr<IDBTransaction> TSQLiteConnection::BeginTransaction()
{
    std::lock_guard Guard(FLock);
    if (!FDatabase) throw EDBNotConnected("Not connected to the database");
    TDatabase& Db = *FDatabase;
    const auto Level = FTransactions.Begin([&](const std::string& Sql) { ExecControl(Db, Sql); }, "BEGIN");
    return std::make_shared<TDriverTransaction>(shared_from_this(), Level);
}

void TSQLiteConnection::EndTransaction(std::size_t Level, std::uint64_t Id, bool Commit)
{
    std::lock_guard Guard(FLock);
    // After a disconnect, CloseDatabase has already rolled back and cleared the stack, so ending
    // here can only raise.
    if (!FDatabase) throw EDBError("The transaction has already ended");
    TDatabase& Db = *FDatabase;
    FTransactions.End(Level, Id, Commit, [&](const std::string& Sql) { ExecControl(Db, Sql); });
}

}  // namespace SQLite
}  // namespace Morvith
