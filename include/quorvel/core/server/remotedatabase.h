// TRemoteDatabase: the server's state for one client connection (an "instance"). It owns one
// driver connection, remembers the credentials it was created with, keeps the statements that
// live on that connection, holds the transaction the client began, and ends itself through an
// idle timer when no request touched it for a while. It knows nothing of HTTP.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/cindral/timer.h>
#include <quorvel/morvith/interfaces.h>
#include <quorvel/rtl/object.h>

namespace Quorvel {

class TRemoteStatement;

// Instances live in std::shared_ptr: the module's registry holds one reference and every
// request that uses the instance another, so removing it (by "removedb" or its timer) never
// destroys it under a running request; the last holder destroys it. The idle timer reaches
// its instance through a weak reference, so a firing timer never reads a destroyed instance.
class TRemoteDatabase : public Rtl::TObject, public std::enable_shared_from_this<TRemoteDatabase> {
public:
    using TTimeoutEvent = std::function<void(const std::string& Id)>;

    static constexpr std::int32_t DefaultInstanceTimeout = 300000;  // ms, five minutes

    // Takes a driver connection (not necessarily connected) and the credentials of the request
    // that creates the instance. Does not connect; the timer does not run.
    TRemoteDatabase(std::shared_ptr<Morvith::IDBConnection> AConnection, std::string AUserName,
                    std::string APassword);
    // Stops the timer (without waiting for a callback that is running it), drops the connection
    // reference and destroys the remaining statements; an open transaction is released last,
    // without commit, which the driver answers with a rollback.
    ~TRemoteDatabase() override;
    std::string ClassName() const override { return "TRemoteDatabase"; }

    // 36 characters: a new GUID in upper-case hexadecimal without braces. Never changes.
    const std::string& GetId() const { return FId; }
    // Asks the driver anew on every call.
    bool GetConnected() const;
    const std::shared_ptr<Morvith::IDBConnection>& GetConnection() const { return FConnection; }
    const std::string& GetUserName() const { return FUserName; }
    const std::string& GetPassword() const { return FPassword; }
    // Called on a timer thread with the instance id when the idle time ran out. Set it before
    // the timer starts (SetInstanceTimeout); it is read without a lock.
    const TTimeoutEvent& GetOnTimeout() const { return FOnTimeout; }
    void SetOnTimeout(TTimeoutEvent Value) { FOnTimeout = std::move(Value); }

    // Connects the driver connection unless it is connected. Driver failures propagate.
    void Connect();

    // A new statement on a new driver statement, kept in the instance's map. Raises when the
    // driver statement cannot give a dataset.
    std::shared_ptr<TRemoteStatement> CreateStatement();
    // The statement with that id (and its LastAccessed set to now), or nullptr.
    std::shared_ptr<TRemoteStatement> GetStatement(const std::string& Id);
    // Takes the statement out of the map; it is destroyed outside the lock, at once unless a
    // request still holds it. An unknown id does nothing.
    void RemoveStatement(const std::string& Id);
    // Statements in the map (for tests and diagnostics).
    std::size_t StatementCount() const;

    // Begins a transaction unless one is open (then nothing happens).
    void BeginTransaction();
    // Ends the open transaction; raises "Cannot commit. Database is not in a transaction." /
    // "Cannot rollback. Database is not in a transaction." when none is open. The instance is
    // outside a transaction afterwards even when the driver fails.
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Sets the idle time in ms and restarts the countdown; 0 or less stops it for good.
    void SetInstanceTimeout(std::int32_t ADueTime);
    std::int32_t GetInstanceTimeout() const;
    // Restarts the countdown (a one-shot of the instance timeout). Thread-safe.
    void Touch();

private:
    using TTimer = Cindral::TCindralTimer<TRemoteDatabase>;
    using TStatementPtr = std::shared_ptr<TRemoteStatement>;
    void DoTimeout();
    std::shared_ptr<Morvith::IDBTransaction> TakeTransaction();

    std::shared_ptr<Morvith::IDBConnection> FConnection;
    std::string FUserName;
    std::string FPassword;
    std::map<std::string, TStatementPtr> FStatements;  // guarded by FSection
    std::vector<TStatementPtr> FTrash;                 // guarded by FSection
    std::string FId;
    mutable std::mutex FSection;                       // guards FStatements, FTrash, FTransaction
    std::shared_ptr<Morvith::IDBTransaction> FTransaction;
    std::unique_ptr<TTimer> FTimer;                    // guarded by FTimerSection; made on first Touch
    TTimeoutEvent FOnTimeout;
    std::int32_t FInstanceTimeout = DefaultInstanceTimeout;  // guarded by FTimerSection
    mutable std::mutex FTimerSection;                  // guards FTimer and FInstanceTimeout
};

}  // namespace Quorvel
