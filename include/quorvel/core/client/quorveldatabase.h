// The remote connection: TQuorvelDatabase reaches a Quorvel server module over HTTP(S). It
// caches the server's configuration, holds the id of the database instance the server keeps
// for it (connected exactly while it holds one), creates a TQuorvelProvider per dataset, runs
// transactions and single statements, and keeps the instance alive with a timer during
// transactions and long requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <quorvel/cindral/client.h>
#include <quorvel/cindral/timer.h>
#include <quorvel/core/client/connection.h>
#include <quorvel/core/client/remoteerrors.h>
#include <quorvel/rtl/properties.h>

namespace Quorvel {

class TQuorvelProvider;
class TRequestPerformer;

// Called with every request just before it is sent (performer and keep-alive alike).
using TQuorvelRequestEvent = std::function<void(Rtl::TObject* Sender, Cindral::THttpRequest& Request)>;
// Called with every HTTP client just before its request is created.
using TQuorvelHttpClientEvent = std::function<void(Rtl::TObject* Sender, Cindral::THttpClient& Client)>;

// The remote connection component. Belongs to the application thread; only the keep-alive
// runs elsewhere (see the events).
class TQuorvelDatabase : public TXDatabase {
public:
    explicit TQuorvelDatabase(Rtl::TComponent* AOwner);
    // Sends "removedb" when connected, then stops the keep-alive and waits out a keep-alive call
    // that is running on the timer's thread (unless that call is the one destroying).
    ~TQuorvelDatabase() override;
    std::string ClassName() const override { return "TQuorvelDatabase"; }
    static Rtl::TPropertyList PublishedProperties();

    void Loaded() override;

    // ---- TXDatabase
    bool GetConnected() override;
    std::unique_ptr<TXDatasetProvider> CreateProvider() override;
    // Fetches the configuration when it is not cached.
    std::string GetSqlDialect() override;
    void BeginTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() override;
    // Runs SQL on the server ("execute"); the rows affected, or -1 when the server did not say.
    int ExecSQL(const std::string& SQL, Data::TParams* Params) override;

    // Not used by the system; kept for applications that call it.
    virtual Rtl::TBytes GetDBParams() { return {}; }

    // ---- Properties
    const std::string& GetServerUri() const { return FServerUri; }
    // A different value disconnects from the old server first.
    void SetServerUri(const std::string& Value);
    const std::string& GetUserName() const { return FUserName; }
    void SetUserName(const std::string& Value);
    const std::string& GetPassword() const { return FPassword; }
    void SetPassword(const std::string& Value);
    bool GetCompress() const { return FCompress; }
    void SetCompress(bool Value) { FCompress = Value; }
    bool GetChunked() const { return FChunked; }
    void SetChunked(bool Value) { FChunked = Value; }
    std::int32_t GetMemoryCacheSize() const { return FMemoryCacheSize; }
    void SetMemoryCacheSize(std::int32_t Value) { FMemoryCacheSize = Value; }
    std::int32_t GetTimeout() const { return FTimeout; }
    void SetTimeout(std::int32_t Value);
    bool GetSendRawMemo() const { return FSendRawMemo; }
    void SetSendRawMemo(bool Value) { FSendRawMemo = Value; }
    // For https:// servers: a PEM file of the certificates the server's certificate must chain
    // to. Empty (the default) trusts the system's certificates. The certificate is always
    // checked, and must name the URI's host.
    const std::string& GetCAFile() const { return FCAFile; }
    void SetCAFile(const std::string& Value);
    std::int32_t GetInstanceTimeout() const { return FInstanceTimeout; }
    // Raises EQuorvelClientException when changed during a transaction.
    void SetInstanceTimeout(std::int32_t Value);
    // The cached configuration as it is: 0 until some operation has fetched it.
    std::int32_t GetServerInstanceTimeout() const { return FServerInstanceTimeout; }
    std::int32_t GetServerVersion() const { return FServerVersion; }
    // Handlers may run on the keep-alive timer's thread, and must allow for that.
    void SetOnRequestSending(TQuorvelRequestEvent Value);
    void SetOnHttpClientCreate(TQuorvelHttpClientEvent Value);

    // ---- For the performer and the provider
    // Raises "ServerUri not specified." when ServerUri is empty.
    void CheckServerUri();
    // CheckServerUri, then CheckConfig. Every operation that talks to the server starts with it.
    void CheckConnect();
    // Fetches the configuration once; the first fetch of a connection also connects.
    void CheckConfig();
    void ClearConfig();
    // Forgets the instance id (telling the server with "removedb" when Notify), the
    // transaction state and the keep-alive. Never throws when Notify.
    void DestroyDBInstance(bool Notify);
    const std::string& GetDBId() const { return FDBId; }
    void SetDBId(const std::string& Value);
    const std::string& GetBasicAuth() const { return FBasicAuth; }
    void StartKeepAlive();
    void StopKeepAlive();
    // The keep-alive interval last set (ms); -1 while stopped.
    int KeepAliveInterval() const { return FKeepAliveInterval; }
    // Applies the client settings (CAFile), then raises OnHttpClientCreate.
    void DoHttpClientCreate(Cindral::THttpClient& Client);
    void DoRequestSending(Cindral::THttpRequest& Request);

protected:
    void DoConnect() override;
    void DoDisconnect() override;

private:
    // What a keep-alive call needs, copied under FKeepAliveLock so that the timer thread never
    // reads a field while the application thread writes it.
    struct TKeepAliveData {
        std::string DBId;
        std::string ServerUri;
        std::string BasicAuth;
        std::int32_t Timeout = 0;
        std::string CAFile;
        TQuorvelRequestEvent OnRequestSending;
        TQuorvelHttpClientEvent OnHttpClientCreate;
    };
    void UpdateBasicAuth();
    void KeepAliveTimerCallback();
    TKeepAliveData KeepAliveSnapshot();
    // Sends one command without a body and without reading the answer's body.
    void SendSimple(const std::string& Path);

    std::string FDBId;
    std::string FServerUri;
    bool FInTransaction = false;
    bool FCompress = true;
    bool FChunked = true;
    std::string FSqlDialect;
    std::int32_t FServerInstanceTimeout = 0;
    std::string FBasicAuth;
    std::string FPassword;
    std::string FUserName;
    std::string FCAFile;
    std::int32_t FTimeout = 60000;
    TQuorvelRequestEvent FOnRequestSending;
    TQuorvelHttpClientEvent FOnHttpClientCreate;
    bool FConfigLoaded = false;
    std::int32_t FServerVersion = 0;
    std::int32_t FMemoryCacheSize = 104857600;
    std::int32_t FInstanceTimeout = 0;
    bool FSendRawMemo = false;
    int FKeepAliveInterval = -1;
    // Guards the fields the keep-alive callback reads (FDBId, FServerUri, FBasicAuth, FTimeout,
    // FCAFile and the two events) against the application thread's writes.
    std::mutex FKeepAliveLock;
    // Last member: destroyed first, so no callback outlives the fields it was given.
    std::unique_ptr<Cindral::TCindralTimer<Rtl::TObject>> FKeepAliveTimer;
};

}  // namespace Quorvel
