// RAII over the sqlite3 C handles, and the one way SQLite failures become exceptions.
#pragma once

#include <memory>
#include <mutex>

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
// statement never outlives the handle it belongs to. The handle is opened without SQLite's own
// locking: every call on it or on its statements is made under Mutex(), which a dataset holds once
// per row instead of SQLite taking its lock in every call.
class TDatabase {
public:
    explicit TDatabase(TDatabasePtr Handle) : FHandle(std::move(Handle)) {}
    sqlite3* Handle() const noexcept { return FHandle.get(); }
    std::recursive_mutex& Mutex() noexcept { return FMutex; }

private:
    std::recursive_mutex FMutex;  // guards every use of FHandle and of its statements
    TDatabasePtr FHandle;         // after FMutex: closed while the mutex still exists
};

using TDatabaseLock = std::lock_guard<std::recursive_mutex>;

// Raises ESQLiteError with the handle's message for the failed call that returned Rc. The caller
// holds the database's mutex across that call and this one.
[[noreturn]] void RaiseError(sqlite3* Db, int Rc);

}  // namespace Morvith::SQLite
