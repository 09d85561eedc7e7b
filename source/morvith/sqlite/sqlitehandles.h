// RAII over the sqlite3 C handles, and the one way SQLite failures become exceptions.
#pragma once

#include <memory>

#include <sqlite3.h>

namespace Morvith::SQLite {

struct TDatabaseCloser {
    // close_v2 defers the close until the last statement of the handle is finalized.
    void operator()(sqlite3* Db) const noexcept { sqlite3_close_v2(Db); }
};
struct TStatementFinalizer {
    void operator()(sqlite3_stmt* Stmt) const noexcept { sqlite3_finalize(Stmt); }
};
using TDatabasePtr = std::unique_ptr<sqlite3, TDatabaseCloser>;
using TStatementPtr = std::unique_ptr<sqlite3_stmt, TStatementFinalizer>;

// One open database file. Shared by the connection and the statements prepared on it, so that a
// statement never outlives the handle it belongs to.
class TDatabase {
public:
    explicit TDatabase(TDatabasePtr Handle) : FHandle(std::move(Handle)) {}
    sqlite3* Handle() const noexcept { return FHandle.get(); }

private:
    TDatabasePtr FHandle;
};

// Holds the handle's own (recursive) mutex, so that a call and the error message it leaves are
// read together even when other threads use the same connection.
class TDatabaseLock {
public:
    explicit TDatabaseLock(sqlite3* Db) : FMutex(sqlite3_db_mutex(Db)) { sqlite3_mutex_enter(FMutex); }
    ~TDatabaseLock() { sqlite3_mutex_leave(FMutex); }
    TDatabaseLock(const TDatabaseLock&) = delete;
    TDatabaseLock& operator=(const TDatabaseLock&) = delete;

private:
    sqlite3_mutex* FMutex;
};

// Raises ESQLiteError with the handle's message for the failed call that returned Rc. The caller
// holds a TDatabaseLock across that call and this one.
[[noreturn]] void RaiseError(sqlite3* Db, int Rc);

}  // namespace Morvith::SQLite
