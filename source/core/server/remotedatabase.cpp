#include <quorvel/core/server/remotedatabase.h>

#include <utility>

#include <quorvel/core/server/remotestatement.h>
#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/exceptions.h>

#include "core/server/serverutils.h"

namespace Quorvel {

TRemoteDatabase::TRemoteDatabase(std::shared_ptr<Morvith::IDBConnection> AConnection, std::string AUserName,
                                 std::string APassword)
    : FConnection(std::move(AConnection)),
      FUserName(std::move(AUserName)),
      FPassword(std::move(APassword)),
      FId(ServerDetail::NewId()) {}

TRemoteDatabase::~TRemoteDatabase() {
    // Stopping does not wait for a running callback: this destructor may run on that very
    // callback's thread, when the timeout removed the last reference.
    FTimer.reset();
    FTrash.clear();
    FConnection.reset();
    FStatements.clear();
    // FTransaction goes last, with the remaining members: released without commit.
}

bool TRemoteDatabase::GetConnected() const { return FConnection->IsConnected(); }

void TRemoteDatabase::Connect() {
    if (!FConnection->IsConnected()) FConnection->Connect();
}

std::shared_ptr<TRemoteStatement> TRemoteDatabase::CreateStatement() {
    std::shared_ptr<Morvith::IDBStatement> Driver = FConnection->CreateStatement();
    auto DatasetStatement = std::dynamic_pointer_cast<Morvith::IDBDatasetStatement>(Driver);
    if (!DatasetStatement)
        throw Rtl::Exception(
            "IDBConnection does not support IDBDatasetStatement interfaces. Could not create Quorvel connection "
            "instance.");
    auto Statement = std::make_shared<TRemoteStatement>(this, std::move(DatasetStatement));
    std::lock_guard Lock(FSection);
    FStatements.emplace(Statement->GetId(), Statement);
    return Statement;
}

std::shared_ptr<TRemoteStatement> TRemoteDatabase::GetStatement(const std::string& Id) {
    std::lock_guard Lock(FSection);
    auto It = FStatements.find(Id);
    if (It == FStatements.end()) return nullptr;
    It->second->SetLastAccessed(Rtl::Now());
    return It->second;
}

void TRemoteDatabase::RemoveStatement(const std::string& Id) {
    std::vector<TStatementPtr> Removed;
    {
        std::lock_guard Lock(FSection);
        auto It = FStatements.find(Id);
        if (It != FStatements.end()) {
            FTrash.push_back(std::move(It->second));
            FStatements.erase(It);
        }
        Removed.swap(FTrash);
    }
    // Removed goes out of scope here, outside the lock: closing driver statements can take time.
}

std::size_t TRemoteDatabase::StatementCount() const {
    std::lock_guard Lock(FSection);
    return FStatements.size();
}

void TRemoteDatabase::BeginTransaction() {
    {
        std::lock_guard Lock(FSection);
        if (FTransaction) return;
    }
    std::shared_ptr<Morvith::IDBTransaction> Started = FConnection->BeginTransaction();
    std::lock_guard Lock(FSection);
    // A concurrent begin of the same client may have won; the one open transaction stays and
    // this handle is released after the lock (the driver rolls back the savepoint it made).
    if (!FTransaction) FTransaction.swap(Started);
}

std::shared_ptr<Morvith::IDBTransaction> TRemoteDatabase::TakeTransaction() {
    std::lock_guard Lock(FSection);
    return std::exchange(FTransaction, nullptr);
}

void TRemoteDatabase::Commit() {
    std::shared_ptr<Morvith::IDBTransaction> Transaction = TakeTransaction();
    if (!Transaction) throw Rtl::Exception("Cannot commit. Database is not in a transaction.");
    Transaction->Commit();
}

void TRemoteDatabase::Rollback() {
    std::shared_ptr<Morvith::IDBTransaction> Transaction = TakeTransaction();
    if (!Transaction) throw Rtl::Exception("Cannot rollback. Database is not in a transaction.");
    Transaction->Rollback();
}

bool TRemoteDatabase::InTransaction() const {
    std::lock_guard Lock(FSection);
    return FTransaction != nullptr;
}

void TRemoteDatabase::SetInstanceTimeout(std::int32_t ADueTime) {
    {
        std::lock_guard Lock(FTimerSection);
        FInstanceTimeout = ADueTime;
    }
    Touch();
}

std::int32_t TRemoteDatabase::GetInstanceTimeout() const {
    std::lock_guard Lock(FTimerSection);
    return FInstanceTimeout;
}

void TRemoteDatabase::Touch() {
    std::lock_guard Lock(FTimerSection);
    if (!FTimer) {
        // Made here rather than in the constructor: the callback needs a weak reference to this
        // instance, which exists only once a shared_ptr owns it.
        std::weak_ptr<TRemoteDatabase> Self = weak_from_this();
        FTimer = TTimer::Create(
            [Self](TRemoteDatabase*) {
                if (auto Instance = Self.lock()) Instance->DoTimeout();
            },
            this, -1, Cindral::ttOnce);
    }
    FTimer->Update(FInstanceTimeout > 0 ? FInstanceTimeout : -1, Cindral::ttOnce);
}

void TRemoteDatabase::DoTimeout() {
    if (FOnTimeout) FOnTimeout(FId);
}

}  // namespace Quorvel
