// The server module: what an application mounts on its HTTP server to expose a database. It
// speaks the request protocol: keeps the registry of database instances by id, creates them for
// clients, authenticates requests, finds or creates statements, runs the commands and writes the
// answers, deflated and chunked as the client asks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/cindral/auth.h>
#include <quorvel/cindral/servermodule.h>
#include <quorvel/core/server/remotedatabase.h>
#include <quorvel/core/server/remotestatement.h>
#include <quorvel/morvith/interfaces.h>

namespace Quorvel {

class TTimeoutGate;

// Leaves open where driver connections come from and which credentials are valid.
//
// Threads: ProcessRequest runs on many server threads at once; idle timers remove instances on
// timer threads. FDBSection guards only the registry and its trash; no driver call, instance
// call or destruction happens while it is held, and an instance's own lock is never taken
// under it. Properties and events are set before the module serves requests.
class TCustomQuorvelModule : public Cindral::THttpServerModule {
public:
    using TDBRetrievedEvent =
        std::function<void(TRemoteDatabase& DB, Cindral::THttpServerContext& Context)>;
    using TWriter = std::function<void(Rtl::TStream& Output)>;

    static constexpr int ProtocolVersion = 3;

    explicit TCustomQuorvelModule(const std::string& ABaseUrl);
    // Destroys every live instance (open transactions are released without commit), after
    // waiting for idle-timer callbacks that are removing an instance right now.
    ~TCustomQuorvelModule() override;
    std::string ClassName() const override { return "TCustomQuorvelModule"; }

    void ProcessRequest(Cindral::THttpServerContext& Context) override;

    // Idle timeout in ms for instances whose creating request gave none (or one below 1000);
    // 0 or less: they live until removed.
    std::int32_t GetDefaultInstanceTimeout() const { return FDefaultInstanceTimeout; }
    void SetDefaultInstanceTimeout(std::int32_t Value) { FDefaultInstanceTimeout = Value; }
    const TDBRetrievedEvent& GetOnDBRetrieved() const { return FOnDBRetrieved; }
    void SetOnDBRetrieved(TDBRetrievedEvent Value) { FOnDBRetrieved = std::move(Value); }

    // Live instances (for diagnostics and tests).
    std::size_t DatabaseCount() const;
    // Takes every instance out of the registry and drops them; each is destroyed at once or,
    // when a request still uses it, as that request ends. For an orderly shutdown.
    void RemoveAllDatabases();

protected:
    virtual std::shared_ptr<Morvith::IDBConnection> CreateConnection(
        Cindral::THttpServerContext& Context, const std::string& UserName, const std::string& Password) = 0;
    virtual bool AuthenticateUser(const std::string& UserName, const std::string& Password) = 0;
    // True when the request's Basic credentials equal those that created DB; otherwise sets 401
    // with "www-authenticate: Basic".
    virtual bool AuthenticateDB(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);

    using TDatabasePtr = std::shared_ptr<TRemoteDatabase>;
    using TStatementPtr = std::shared_ptr<TRemoteStatement>;

    TDatabasePtr CreateNewDB(Cindral::THttpServerContext& Context);
    TDatabasePtr FindDB(Cindral::THttpServerContext& Context);
    void RemoveDatabase(const std::string& Id);
    void DBRetrieved(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    TStatementPtr GetStatement(TRemoteDatabase& DB, Cindral::THttpServerContext& Context, Rtl::TStream* Body);
    static std::string GetSql(Rtl::TStream& Body);
    bool CachedStatement(Cindral::THttpServerContext& Context);
    void CheckStatementRemoval(TRemoteDatabase& DB, Cindral::THttpServerContext& Context,
                               const TStatementPtr& Statement);
    void ProvideResponse(Cindral::THttpServerContext& Context, const TWriter& Writer);

    void DoRoot(Cindral::THttpServerContext& Context);
    void DoConfig(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    void DoBegin(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    void DoCommit(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    void DoRollback(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    void DoStatementFields(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    void DoStatementOpen(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    void DoStatementOpenFields(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    void DoStatementExecute(TRemoteDatabase& DB, Cindral::THttpServerContext& Context);
    void DoRemoveDB(Cindral::THttpServerContext& Context);
    void DoRemoveStatement(Cindral::THttpServerContext& Context);

    Cindral::TSimpleBasicAuthenticationProvider& BasicAuthentication() { return *FBasicAuthentication; }

private:
    using TStatementOperation = void (TRemoteStatement::*)(Rtl::TStream& Params, Rtl::TStream& Stream);
    void DoStatementResult(TRemoteDatabase& DB, Cindral::THttpServerContext& Context,
                           TStatementOperation Operation, const char* ContentType);
    static void SetUnauthorized(Cindral::THttpServerContext& Context);

    std::map<std::string, TDatabasePtr> FDatabases;  // guarded by FDBSection
    std::vector<TDatabasePtr> FTrash;                // guarded by FDBSection
    mutable std::mutex FDBSection;
    std::int32_t FDefaultInstanceTimeout = TRemoteDatabase::DefaultInstanceTimeout;
    std::unique_ptr<Cindral::TSimpleBasicAuthenticationProvider> FBasicAuthentication;
    TDBRetrievedEvent FOnDBRetrieved;
    // Lets idle timers reach the module only while it exists (see module.cpp).
    std::shared_ptr<TTimeoutGate> FTimeoutGate;
};

// The module over a connection factory with one user name and password. It starts with the
// package's default credentials (defaults.h), which an unconfigured client also uses; an empty
// user name or password opens the module to any credentials.
class TQuorvelModule : public TCustomQuorvelModule {
public:
    TQuorvelModule(const std::string& ABaseUrl, std::shared_ptr<Morvith::IDBConnectionFactory> AFactory);
    std::string ClassName() const override { return "TQuorvelModule"; }

    const std::string& GetUserName() const { return FUserName; }
    void SetUserName(const std::string& Value) { FUserName = Value; }
    const std::string& GetPassword() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }

protected:
    std::shared_ptr<Morvith::IDBConnection> CreateConnection(
        Cindral::THttpServerContext& Context, const std::string& UserName, const std::string& Password) override;
    bool AuthenticateUser(const std::string& UserName, const std::string& Password) override;
    bool AuthenticateDB(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) override;

private:
    bool OpenMode() const { return FUserName.empty() || FPassword.empty(); }

    std::string FPassword;
    std::string FUserName;
    std::shared_ptr<Morvith::IDBConnectionFactory> FFactory;
};

}  // namespace Quorvel
