/*
 * Talks to a remote database server over HTTP. The component holds the server address, the
 * credentials and the id of the database instance the server created, and the operations that
 * reach the server each build a TRequestPerformer with these settings. The server's version, SQL
 * dialect and instance timeout are fetched once and cached until disconnect. Being connected means
 * having a non-empty instance id. On servers of version 2 or later, BeginTransaction starts a
 * repeating keep-alive timer, which Commit, Rollback and instance removal stop; the fields its
 * callback reads are written under FKeepAliveLock and copied out once per tick.
 */
#include <quorvel/core/client/quorveldatabase.h>

#include <charconv>

#include <quorvel/cindral/utils.h>
#include <quorvel/core/client/quorvelprovider.h>
#include <quorvel/core/client/requestperformer.h>
#include <quorvel/core/defaults.h>
#include <quorvel/rtl/sysutils.h>

#include "core/client/serverconfig.h"

namespace Quorvel {

TQuorvelDatabase::TQuorvelDatabase(Rtl::TComponent* AOwner)
    : TXDatabase(AOwner), FPassword(DefaultPassword), FUserName(DefaultUserName) {
    // The timer starts idle, with interval -1 and fired once; StartKeepAlive arms it.
    FKeepAliveTimer = Cindral::TCindralTimer<Rtl::TObject>::Create(
        [this](Rtl::TObject*) { KeepAliveTimerCallback(); }, nullptr, -1, Cindral::ttOnce);
    UpdateBasicAuth();
    ClearConfig();
}

TQuorvelDatabase::~TQuorvelDatabase() {
    // Stop the timer and wait out a keep-alive call in flight first, so that no callback can
    // raise an event with a component that is half gone. When the callback itself is the one
    // destroying (from an event handler), StopAndWait does not wait: the callback touches
    // nothing of the component after its handlers return.
    FKeepAliveTimer->StopAndWait();
    // Errors while removing the instance are swallowed so that they do not escape the destructor.
    try {
        DestroyDBInstance(true);
    } catch (...) {
    }
    ClearConfig();
}

// UserName and Password declare as defaults the same values the constructor assigns.
Rtl::TPropertyList TQuorvelDatabase::PublishedProperties() {
    return Rtl::Inherit(Rtl::TComponent::PublishedProperties(),
                        {
                            Rtl::BooleanProperty("Connected", &TQuorvelDatabase::GetConnected,
                                                 &TQuorvelDatabase::SetConnected, false),
                            Rtl::StringProperty("ServerUri", &TQuorvelDatabase::GetServerUri,
                                                &TQuorvelDatabase::SetServerUri),
                            Rtl::StringProperty("UserName", &TQuorvelDatabase::GetUserName,
                                                &TQuorvelDatabase::SetUserName, std::string(DefaultUserName)),
                            Rtl::StringProperty("Password", &TQuorvelDatabase::GetPassword,
                                                &TQuorvelDatabase::SetPassword, std::string(DefaultPassword)),
                            Rtl::StringProperty("CAFile", &TQuorvelDatabase::GetCAFile, &TQuorvelDatabase::SetCAFile),
                        });
}

namespace {

// Any program that uses the remote connection links this file, so forms can name the class.
const bool QuorvelDatabaseRegistered = (Rtl::RegisterClass<TQuorvelDatabase>("TQuorvelDatabase"), true);

}  // namespace

void TQuorvelDatabase::Loaded() { TXDatabase::Loaded(); }

// ---- Settings

void TQuorvelDatabase::UpdateBasicAuth() {
    // The header value is built outside the lock. It stays empty when either the user name or the
    // password is empty, and the keep-alive then sends no authorization header.
    std::string Value;
    if (!FUserName.empty() && !FPassword.empty())
        Value = Cindral::TCindralUtils::BasicAuthHeaderValue(FUserName, FPassword);
    std::lock_guard Guard(FKeepAliveLock);
    FBasicAuth = std::move(Value);
}

void TQuorvelDatabase::SetUserName(const std::string& Value) {
    FUserName = Value;
    UpdateBasicAuth();
}

void TQuorvelDatabase::SetPassword(const std::string& Value) {
    FPassword = Value;
    UpdateBasicAuth();
}

// A new address first drops the current instance and the cached configuration, so nothing from the
// old server is kept.
void TQuorvelDatabase::SetServerUri(const std::string& Value) {
    if (Value == FServerUri) return;
    DoDisconnect();
    std::lock_guard Guard(FKeepAliveLock);
    FServerUri = Value;
}

void TQuorvelDatabase::SetTimeout(std::int32_t Value) {
    std::lock_guard Guard(FKeepAliveLock);
    FTimeout = Value;
}

void TQuorvelDatabase::SetInstanceTimeout(std::int32_t Value) {
    if (Value == FInstanceTimeout) return;
    // Refused inside a transaction, because the keep-alive interval is derived from this value
    // only when the transaction begins.
    if (InTransaction()) throw EQuorvelClientException(SCannotChangeInstanceTimeout);
    FInstanceTimeout = Value;
}

void TQuorvelDatabase::SetOnRequestSending(TQuorvelRequestEvent Value) {
    std::lock_guard Guard(FKeepAliveLock);
    FOnRequestSending = std::move(Value);
}

void TQuorvelDatabase::SetOnHttpClientCreate(TQuorvelHttpClientEvent Value) {
    std::lock_guard Guard(FKeepAliveLock);
    FOnHttpClientCreate = std::move(Value);
}

void TQuorvelDatabase::SetDBId(const std::string& Value) {
    std::lock_guard Guard(FKeepAliveLock);
    FDBId = Value;
}

void TQuorvelDatabase::SetCAFile(const std::string& Value) {
    std::lock_guard Guard(FKeepAliveLock);
    FCAFile = Value;
}

void TQuorvelDatabase::DoHttpClientCreate(Cindral::THttpClient& Client) {
    // The CA file is set before the handler runs, so the handler can still replace it.
    Client.SetCAFile(FCAFile);
    if (FOnHttpClientCreate) FOnHttpClientCreate(this, Client);
}

void TQuorvelDatabase::DoRequestSending(Cindral::THttpRequest& Request) {
    if (FOnRequestSending) FOnRequestSending(this, Request);
}

// ---- Configuration and connection

void TQuorvelDatabase::CheckServerUri() {
    if (FServerUri.empty()) throw EQuorvelClientException(SServerUriNotSpecified);
}

void TQuorvelDatabase::CheckConnect() {
    CheckServerUri();
    CheckConfig();
}

// Performs at most one "config" request until ClearConfig, and needs a server address but no
// instance.
void TQuorvelDatabase::CheckConfig() {
    if (FConfigLoaded) return;
    CheckServerUri();
    TRequestPerformer Performer(this);
    Performer.Request("config");
    const TServerConfig Config = ReadServerConfig(*Performer.ResponseStream());
    // Taken over only once the whole document was read: a failure leaves nothing half cached.
    FServerVersion = Config.Version;
    FSqlDialect = Config.SqlDialect;
    FServerInstanceTimeout = Config.InstanceTimeout;
    FConfigLoaded = true;
}

void TQuorvelDatabase::ClearConfig() {
    FSqlDialect.clear();
    FServerInstanceTimeout = 0;
    FServerVersion = 0;
    FConfigLoaded = false;
}

// Answers without network traffic: the instance id is the only sign of a connection.
bool TQuorvelDatabase::GetConnected() { return !FDBId.empty(); }

std::string TQuorvelDatabase::GetSqlDialect() {
    CheckConfig();
    return FSqlDialect;
}

// Loads the configuration first. The request to the root path counts as success only if FDBId is
// non-empty afterwards.
void TQuorvelDatabase::DoConnect() {
    CheckConnect();
    if (GetConnected()) return;
    SendSimple("");
    if (FDBId.empty()) throw EQuorvelClientException(Rtl::Format(SCouldNotConnect, FServerUri.c_str()));
}

void TQuorvelDatabase::DoDisconnect() {
    DestroyDBInstance(true);
    ClearConfig();
}

// Clears the transaction flag and stops the keep-alive even when no instance exists. The id is
// cleared through SetDBId, so the keep-alive sees the change under the lock.
void TQuorvelDatabase::DestroyDBInstance(bool Notify) {
    StopKeepAlive();
    FInTransaction = false;
    if (FDBId.empty()) return;
    if (Notify) {
        try {
            TRequestPerformer Performer(this);
            Performer.SetIgnoreError(true);
            Performer.Request("removedb");
        } catch (...) {
            // The instance times out on the server by itself; the id is dropped all the same.
        }
    }
    SetDBId("");
}

std::unique_ptr<TXDatasetProvider> TQuorvelDatabase::CreateProvider() {
    return std::make_unique<TQuorvelProvider>(this);
}

void TQuorvelDatabase::SendSimple(const std::string& Path) {
    TRequestPerformer Performer(this);
    Performer.Request(Path);
}

// ---- Transactions and statements

bool TQuorvelDatabase::InTransaction() { return FInTransaction; }

// The keep-alive and the flag start only after the "begin" request succeeds; a failing request
// leaves both unchanged.
void TQuorvelDatabase::BeginTransaction() {
    CheckConnect();
    SendSimple("begin");
    StartKeepAlive();
    FInTransaction = true;
}

// If the "commit" request throws, the transaction flag stays set and the keep-alive keeps running;
// Rollback behaves the same way.
void TQuorvelDatabase::Commit() {
    CheckConnect();
    SendSimple("commit");
    StopKeepAlive();
    FInTransaction = false;
}

void TQuorvelDatabase::Rollback() {
    CheckConnect();
    SendSimple("rollback");
    StopKeepAlive();
    FInTransaction = false;
}

int TQuorvelDatabase::ExecSQL(const std::string& SQL, Data::TParams* Params) {
    CheckConnect();
    TRequestPerformer Performer(this);
    Performer.SetStatementBody(SQL, Params);
    Performer.Req().GetHeaders().SetValue("qvl-stmt-cache", "no-cache");
    Performer.Request("execute");
    // The count comes from a response header. "12" gives 12, while an empty value, "12a" or a
    // number outside the int32 range gives -1.
    const std::string Text = Performer.Resp()->GetHeaders().Get("qvl-rows-affected");
    std::int32_t Rows = 0;
    const auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Rows);
    if (Text.empty() || Ec != std::errc() || End != Text.data() + Text.size()) return -1;
    return Rows;
}

// ---- Keep-alive

void TQuorvelDatabase::StartKeepAlive() {
    if (FServerVersion < 2) return;
    // Example: with FInstanceTimeout 500, which is not above 1000, and a server timeout of 60000,
    // the timer repeats every 30000.
    const std::int32_t Timeout = FInstanceTimeout > 1000 ? FInstanceTimeout : FServerInstanceTimeout;
    // Records -1 rather than 0 when half the timeout rounds down to zero.
    FKeepAliveInterval = Timeout / 2 > 0 ? Timeout / 2 : -1;
    FKeepAliveTimer->Update(Timeout / 2, Cindral::ttRepeat);
}

void TQuorvelDatabase::StopKeepAlive() {
    if (FServerVersion < 2) return;
    FKeepAliveInterval = -1;
    FKeepAliveTimer->Update(-1, Cindral::ttOnce);
}

// Copies every value the callback needs in one locked step, so a setter running meanwhile cannot
// leave it with a mix of old and new settings.
TQuorvelDatabase::TKeepAliveData TQuorvelDatabase::KeepAliveSnapshot() {
    std::lock_guard Guard(FKeepAliveLock);
    return TKeepAliveData{FDBId, FServerUri, FBasicAuth, FTimeout, FCAFile, FOnRequestSending, FOnHttpClientCreate};
}

void TQuorvelDatabase::KeepAliveTimerCallback() {
    // From here on only the copy is used: a handler may even destroy the component.
    const TKeepAliveData D = KeepAliveSnapshot();
    Rtl::TObject* const Sender = this;
    // Without an instance there is nothing to keep alive, for example after DestroyDBInstance has
    // cleared the id.
    if (D.DBId.empty()) return;
    try {
        Cindral::THttpClient Client;
        Client.SetCAFile(D.CAFile);
        if (D.OnHttpClientCreate) D.OnHttpClientCreate(Sender, Client);
        auto Request = Client.CreateRequest();
        Request->SetUri(Cindral::TCindralUtils::CombineUrlFast(D.ServerUri, "keepalive"));
        Request->SetRawMethod("POST");
        if (!D.BasicAuth.empty()) Request->GetHeaders().SetValue("authorization", D.BasicAuth);
        Request->GetHeaders().SetValue("qvl-db-id", D.DBId);
        Request->GetHeaders().SetValue("qvl-db-recreate", "deny");
        Request->SetTimeout(D.Timeout);
        if (D.OnRequestSending) D.OnRequestSending(Sender, *Request);
        Client.Send(*Request);  // the answer is dropped unread
    } catch (...) {
        // A failed keep-alive must neither end the process nor stop the next one; the
        // operation that follows reports a lost instance by itself.
    }
}

}  // namespace Quorvel
