/*
 * Tracks nested transaction levels on one connection and ends them through handles. Begin runs the
 * first level's own statement or a savepoint and records a fresh id for the level. End checks that
 * the level and id still match before issuing COMMIT, ROLLBACK or savepoint statements. A
 * TDriverTransaction keeps the level Begin returned and passes it to its host's EndTransaction.
 */
#include "transactions.h"

#include <quorvel/morvith/errors.h>

namespace Morvith {

namespace {

// Each name depends only on the level number, so End finds the savepoint that Begin made for the
// same depth.
std::string SavepointName(std::size_t Level) { return "morvith_savepoint_" + std::to_string(Level); }

// Runs Sql and swallows its failure: used only to clean up after a failure already on its way.
void TryExec(const TNestedTransactions::TExec& Exec, const std::string& Sql) noexcept
{
    try {
        Exec(Sql);
    } catch (...) {
    }
}

}  // namespace

TNestedTransactions::TLevel TNestedTransactions::Begin(const TExec& Exec, const std::string& BeginSql)
{
    const std::size_t Level = FIds.size() + 1;
    // The statement runs before the id is recorded, so a failed BEGIN or SAVEPOINT leaves no level
    // behind.
    Exec(Level == 1 ? BeginSql : "SAVEPOINT " + SavepointName(Level));
    FIds.push_back(++FNextId);
    return {Level, FNextId};
}

void TNestedTransactions::End(std::size_t Level, std::uint64_t Id, bool Commit, const TExec& Exec)
{
    // The id catches a stale handle whose level number was reused: after level 2 ends and is
    // reopened, the new level has a different id.
    if (Level == 0 || Level > FIds.size() || FIds[Level - 1] != Id)
        throw EDBError("The transaction has already ended");
    // Inner levels are forgotten before any statement runs, so they are gone even when the
    // statement fails.
    FIds.resize(Level - 1);
    if (Level == 1) {
        if (!Commit) return Exec("ROLLBACK");
        try {
            Exec("COMMIT");
        } catch (...) {
            TryExec(Exec, "ROLLBACK");
            throw;
        }
        return;
    }
    const std::string Name = SavepointName(Level);
    if (Commit) {
        try {
            Exec("RELEASE SAVEPOINT " + Name);
            return;
        } catch (...) {
            // After a failed release, the savepoint's work is undone and the savepoint dropped,
            // then the original error is rethrown.
            TryExec(Exec, "ROLLBACK TO SAVEPOINT " + Name);
            TryExec(Exec, "RELEASE SAVEPOINT " + Name);
            throw;
        }
    }
    // ROLLBACK TO keeps the savepoint open, so it is released afterwards to end the level.
    Exec("ROLLBACK TO SAVEPOINT " + Name);
    Exec("RELEASE SAVEPOINT " + Name);
}

TDriverTransaction::~TDriverTransaction()
{
    if (FEnded) return;
    try {
        FHost->EndTransaction(FLevel.Level, FLevel.Id, false);
    } catch (...) {
        // Already ended by an enclosing level, or the connection is gone: nothing left to undo.
    }
}

void TDriverTransaction::End(bool Commit)
{
    if (FEnded) throw EDBError("The transaction has already ended");
    // The handle is marked ended before the host call, so a failing commit is not tried again as a
    // rollback by the destructor.
    FEnded = true;
    FHost->EndTransaction(FLevel.Level, FLevel.Id, Commit);
}

}  // namespace Morvith
