// Nested transactions shared by the drivers: the first level is the database transaction, every
// further level a savepoint inside it. Handles end their own level and any level still open inside
// it; a handle released without Commit or Rollback rolls back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/morvith/interfaces.h>

namespace Morvith {

// The connection side of a transaction handle. EndTransaction takes the connection's lock.
class ITransactionHost {
public:
    virtual void EndTransaction(std::size_t Level, std::uint64_t Id, bool Commit) = 0;

protected:
    ~ITransactionHost() = default;
};

// The levels open on one connection. Not locked: the connection calls it under its own lock.
class TNestedTransactions {
public:
    // Runs one transaction control statement; raises the driver's error on failure.
    using TExec = std::function<void(const std::string& Sql)>;

    struct TLevel {
        std::size_t Level;
        std::uint64_t Id;
    };

    // Opens the next level: BeginSql at the first, a savepoint below it.
    TLevel Begin(const TExec& Exec, const std::string& BeginSql);
    // Commits or rolls back Level and every level inside it. A failed commit rolls the level
    // back before the failure goes on, so the database never keeps a level the handles lost.
    // Raises EDBError when Level has already ended.
    void End(std::size_t Level, std::uint64_t Id, bool Commit, const TExec& Exec);
    // Forgets every level (the connection was closed or lost; the database ended them).
    void Clear() { FIds.clear(); }
    std::size_t Depth() const { return FIds.size(); }

private:
    std::vector<std::uint64_t> FIds;  // FIds[i] identifies level i + 1
    std::uint64_t FNextId = 0;
};

// A transaction handle of either driver.
class TDriverTransaction final : public IDBTransaction {
public:
    TDriverTransaction(std::shared_ptr<ITransactionHost> Host, TNestedTransactions::TLevel Level)
        : FHost(std::move(Host)), FLevel(Level) {}
    ~TDriverTransaction() override;

    void Commit() override { End(true); }
    void Rollback() override { End(false); }

private:
    void End(bool Commit);

    std::shared_ptr<ITransactionHost> FHost;
    TNestedTransactions::TLevel FLevel;
    bool FEnded = false;
};

}  // namespace Morvith
