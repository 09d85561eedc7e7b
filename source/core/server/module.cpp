/*
 * Serves the remote protocol over HTTP: each request is a POST whose single path segment names a
 * command, and a POST to the base path creates a database instance. Instances live in FDatabases
 * under their ids. Each is created after basic authentication with a connection from
 * CreateConnection, found again through the "qvl-db-id" header, and checked on every later command
 * against its stored user name and password. Statement commands read SQL and parameters from the
 * body, run them on a statement that is removed afterwards unless CachedStatement keeps it, and
 * write the result through ProvideResponse. Idle instances are removed by their timers through
 * TTimeoutGate.
 */
#include <quorvel/core/server/module.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>

#include <quorvel/core/defaults.h>
#include <quorvel/core/wire/paramstream.h>
#include <quorvel/core/wire/reader.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/zstreams.h>

#include "core/server/configdocument.h"
#include "core/server/serverutils.h"

namespace Quorvel {

namespace {

constexpr std::int32_t MinClientInstanceTimeout = 1000;  // ms; smaller "qvl-db-timeout" values are ignored

// Each byte goes to std::tolower as unsigned char, so bytes above 127 are still valid arguments.
std::string AsciiLower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return S;
}

// B must already be lowercase: "Deflate" as A matches "deflate", but nothing matches when B is
// "Deflate".
bool SameTextAscii(const std::string& A, const char* B) { return AsciiLower(A) == B; }

// The value of "qvl-db-timeout" when it is a decimal 32-bit integer of at least 1000, else Default.
std::int32_t RequestedTimeout(const std::string& Value, std::int32_t Default) {
    std::int32_t Parsed = 0;
    const char* End = Value.data() + Value.size();
    // from_chars takes no '+' and no spaces, and the whole text must be consumed: "1500" gives
    // 1500, while "1500ms", "999" or a value past 32 bits give Default.
    auto [Ptr, Ec] = std::from_chars(Value.data(), End, Parsed, 10);
    if (Value.empty() || Ec != std::errc() || Ptr != End || Parsed < MinClientInstanceTimeout) return Default;
    return Parsed;
}

}  // namespace

// Idle timers fire on timer threads and call back into the module to remove their instance. The
// gate lets such a callback in only while the module exists, and the module's destructor closes
// it and waits for the callbacks already inside, so none runs on a destroyed module. No lock is
// held while a callback works in the module.
class TTimeoutGate {
public:
    explicit TTimeoutGate(TCustomQuorvelModule* Module) : FModule(Module) {}

    // Runs Action(Module) unless the gate is closed.
    template <typename TAction>
    void Pass(TAction&& Action) {
        TCustomQuorvelModule* Module;
        {
            std::lock_guard Lock(FMutex);
            // Once Close has run, callbacks return here without touching the module.
            if (!FModule) return;
            Module = FModule;
            // Counted under the lock, so Close cannot miss a callback that has passed the check
            // above.
            ++FInside;
        }
        try {
            Action(*Module);
        } catch (...) {
            // A timer thread has no one to report to; the instance stays registered.
        }
        std::lock_guard Lock(FMutex);
        // The last callback to leave wakes Close.
        if (--FInside == 0) FIdle.notify_all();
    }

    void Close() {
        std::unique_lock Lock(FMutex);
        FModule = nullptr;
        // Returns once no callback is inside; any later one finds FModule null at the check in
        // Pass.
        FIdle.wait(Lock, [this] { return FInside == 0; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FIdle;
    TCustomQuorvelModule* FModule;  // nullptr once closed
    int FInside = 0;
};

// ---- TCustomQuorvelModule

TCustomQuorvelModule::TCustomQuorvelModule(const std::string& ABaseUrl)
    : Cindral::THttpServerModule(ABaseUrl),
      FBasicAuthentication(std::make_unique<Cindral::TSimpleBasicAuthenticationProvider>(
          [this](const std::string& UserName, const std::string& Password) {
              // The basic authentication provider verifies credentials through the virtual
              // AuthenticateUser.
              return AuthenticateUser(UserName, Password);
          })),
      FTimeoutGate(std::make_shared<TTimeoutGate>(this)) {}

TCustomQuorvelModule::~TCustomQuorvelModule() {
    // The gate closes before the maps are emptied, so no timer callback runs during or after the
    // teardown.
    FTimeoutGate->Close();
    RemoveAllDatabases();
}

std::size_t TCustomQuorvelModule::DatabaseCount() const {
    std::lock_guard Lock(FDBSection);
    return FDatabases.size();
}

void TCustomQuorvelModule::RemoveAllDatabases() {
    // Both containers are swapped out under the lock, so the instances are destroyed when these
    // locals go out of scope, without FDBSection held.
    std::map<std::string, TDatabasePtr> Removed;
    std::vector<TDatabasePtr> Trash;
    {
        std::lock_guard Lock(FDBSection);
        Removed.swap(FDatabases);
        Trash.swap(FTrash);
    }
}

void TCustomQuorvelModule::ProcessRequest(Cindral::THttpServerContext& Context) {
    auto& Response = Context.Response();
    const std::vector<std::string> Segments = GetRelativeSegments(Context.Request().GetUri());
    // Only POST is served; any other method gets 405 before the path is looked at.
    if (Context.Request().GetMethodType() != Cindral::mtPost) {
        Response.SetStatusCode(405);
        return;
    }
    // 400 is the answer for anything no branch below changes, such as a path of two or more
    // segments.
    Response.SetStatusCode(400);
    if (Segments.empty()) {
        DoRoot(Context);
        return;
    }
    if (Segments.size() > 1) return;

    // Commands match case-insensitively, so "Open" and "OPEN" both run open.
    const std::string Command = AsciiLower(Segments.front());
    if (Command == "removedb") {
        DoRemoveDB(Context);
        return;
    }
    if (Command == "removestatement") {
        DoRemoveStatement(Context);
        return;
    }
    if (Command == "keepalive") {
        Response.SetStatusCode(200);
        // keepalive only looks the instance up, which refreshes it through Touch; it neither
        // authenticates nor creates one.
        FindDB(Context);
        return;
    }

    TDatabasePtr DB = FindDB(Context);
    if (!DB) {
        // The client sends "deny" during a transaction; the 410 makes it drop its ids instead of
        // going on with a new instance.
        if (Context.Request().Headers().Get("qvl-db-recreate") == "deny") {
            Response.SetStatusCode(410);
            return;
        }
        DB = CreateNewDB(Context);
        // CreateNewDB has already answered 401.
        if (!DB) return;
    }
    // This also runs for an instance created by this same request, comparing against the
    // credentials just stored in it.
    if (!AuthenticateDB(*DB, Context)) return;
    DBRetrieved(*DB, Context);

    if (Command == "openfields") DoStatementOpenFields(*DB, Context);
    else if (Command == "open") DoStatementOpen(*DB, Context);
    else if (Command == "execute") DoStatementExecute(*DB, Context);
    else if (Command == "fields") DoStatementFields(*DB, Context);
    else if (Command == "begin") DoBegin(*DB, Context);
    else if (Command == "commit") DoCommit(*DB, Context);
    else if (Command == "rollback") DoRollback(*DB, Context);
    else if (Command == "config") DoConfig(*DB, Context);
    else Response.SetStatusCode(404);
}

void TCustomQuorvelModule::SetUnauthorized(Cindral::THttpServerContext& Context) {
    Context.Response().SetStatusCode(401);
    Context.Response().Headers().SetValue("www-authenticate", "Basic");
}

TCustomQuorvelModule::TDatabasePtr TCustomQuorvelModule::CreateNewDB(Cindral::THttpServerContext& Context) {
    std::string UserName, Password;
    // AuthenticateEx checks the credentials through AuthenticateUser and hands them back, so they
    // can be stored in the instance for AuthenticateDB.
    if (!FBasicAuthentication->AuthenticateEx(Context, UserName, Password)) {
        SetUnauthorized(Context);
        return nullptr;
    }
    const std::int32_t Timeout =
        RequestedTimeout(Context.Request().Headers().Get("qvl-db-timeout"), FDefaultInstanceTimeout);
    auto DB = std::make_shared<TRemoteDatabase>(CreateConnection(Context, UserName, Password), UserName, Password);
    const std::string Id = DB->GetId();

    bool Registered = false;
    try {
        {
            std::lock_guard Lock(FDBSection);
            // Registered before Connect, so that the catch below can find the instance and remove
            // it by id.
            FDatabases.emplace(Id, DB);
        }
        Registered = true;
        // The callback holds the gate, not the module, and removes the instance by id through it.
        DB->SetOnTimeout([Gate = FTimeoutGate](const std::string& TimedOutId) {
            Gate->Pass([&](TCustomQuorvelModule& Module) { Module.RemoveDatabase(TimedOutId); });
        });
        DB->SetInstanceTimeout(Timeout);
        // The id has not reached the client yet, so an instance that cannot connect could never
        // be used or removed by anyone: it goes at once instead of lingering until its timeout
        // (forever with a timeout of 0).
        DB->Connect();
    } catch (...) {
        if (Registered) RemoveDatabase(Id);
        throw;
    }
    // Sent only on success; the client stores the id and sends it with every later request.
    Context.Response().Headers().SetValue("qvl-db-id", Id);
    return DB;
}

TCustomQuorvelModule::TDatabasePtr TCustomQuorvelModule::FindDB(Cindral::THttpServerContext& Context) {
    const std::string Id = Context.Request().Headers().Get("qvl-db-id");
    // Without an id header there is no instance; the caller then creates one or does nothing.
    if (Id.empty()) return nullptr;
    TDatabasePtr DB;
    {
        std::lock_guard Lock(FDBSection);
        auto It = FDatabases.find(Id);
        if (It != FDatabases.end()) DB = It->second;
    }
    // Touch runs outside the lock; the returned shared pointer keeps the instance alive even if a
    // timer removes it meanwhile.
    if (DB) DB->Touch();
    return DB;
}

void TCustomQuorvelModule::RemoveDatabase(const std::string& Id) {
    std::vector<TDatabasePtr> Removed;
    {
        std::lock_guard Lock(FDBSection);
        auto It = FDatabases.find(Id);
        if (It != FDatabases.end()) {
            FTrash.push_back(std::move(It->second));
            FDatabases.erase(It);
        }
        // Whatever FTrash holds is taken out along with the removed instance and destroyed with
        // Removed when the function returns.
        Removed.swap(FTrash);
    }
    // Dropped here, outside the lock; an instance still used by a request lives until it ends.
}

bool TCustomQuorvelModule::AuthenticateDB(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    std::string UserName, Password;
    bool Accepted = Cindral::TBasicAuthenticationProvider::ExtractCredentials(Context, UserName, Password);
    // Both comparisons always run, so the time taken does not tell which one failed.
    const bool SameUser = ServerDetail::SameSecret(UserName, DB.GetUserName());
    const bool SamePassword = ServerDetail::SameSecret(Password, DB.GetPassword());
    Accepted = Accepted && SameUser && SamePassword;
    if (!Accepted) SetUnauthorized(Context);
    return Accepted;
}

void TCustomQuorvelModule::DBRetrieved(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    // Optional hook, run after authentication and before the command itself.
    if (FOnDBRetrieved) FOnDBRetrieved(DB, Context);
}

std::string TCustomQuorvelModule::GetSql(Rtl::TStream& Body) {
    // Without read-ahead the reader takes exactly the SQL text, leaving Body at the parameters.
    TWireReader Reader(Body, false);
    return ReadParamStreamSql(Reader);
}

TCustomQuorvelModule::TStatementPtr TCustomQuorvelModule::GetStatement(TRemoteDatabase& DB,
                                                                         Cindral::THttpServerContext& Context,
                                                                         Rtl::TStream* Body) {
    TStatementPtr Statement;
    const std::string StatementId = Context.Request().Headers().Get("qvl-stmt-id");
    // An id from the header selects a kept statement; a null Body means lookup only, which is how
    // removestatement uses it.
    if (!StatementId.empty()) Statement = DB.GetStatement(StatementId);
    if (!Body) return Statement;

    // The SQL is read from the body even for a statement that was found, and its SQL is set again
    // below.
    const std::string Sql = GetSql(*Body);
    const bool Created = !Statement;
    if (Created) {
        Statement = DB.CreateStatement();
        // The id goes back only when statements are kept; otherwise the statement is removed when
        // this request ends.
        if (CachedStatement(Context)) Context.Response().Headers().SetValue("qvl-stmt-id", Statement->GetId());
    }
    try {
        Statement->ChangeSql(Sql);
    } catch (...) {
        // Nobody could ever name a statement that failed here, so it must not stay in the
        // instance until the instance ends.
        if (Created) DB.RemoveStatement(Statement->GetId());
        throw;
    }
    return Statement;
}

// The base module keeps no statement, so each is removed when its request ends; an override
// returning true keeps them under their ids.
bool TCustomQuorvelModule::CachedStatement(Cindral::THttpServerContext&) { return false; }

void TCustomQuorvelModule::CheckStatementRemoval(TRemoteDatabase& DB, Cindral::THttpServerContext& Context,
                                                 const TStatementPtr& Statement) {
    if (Statement && !CachedStatement(Context)) DB.RemoveStatement(Statement->GetId());
}

void TCustomQuorvelModule::ProvideResponse(Cindral::THttpServerContext& Context, const TWriter& Writer) {
    auto& Request = Context.Request();
    auto& Response = Context.Response();
    // Only a header value of exactly deflate, in any case, turns compression on.
    const bool Deflate = SameTextAscii(Request.Headers().Get("accept-encoding"), "deflate");
    const bool Chunked = SameTextAscii(Request.Headers().Get("te"), "chunked");
    // Chunked output goes straight to the client; otherwise the whole answer is buffered so that
    // Content-Length can be set.
    Response.SetChunked(Chunked);

    std::unique_ptr<Rtl::TMemoryStream> Buffer;
    if (!Chunked) Buffer = std::make_unique<Rtl::TMemoryStream>();
    Rtl::TStream& Target = Chunked ? Response.GetContent() : *Buffer;

    if (Deflate) {
        Response.SetContentEncoding("deflate");
        // Producing rows and deflating them overlap on large answers (deflate is the slower).
        Rtl::TZThreadedCompressionStream Compressor(Target);
        try {
            Writer(Compressor);
        } catch (...) {
            // End the compressed data so the client can still read the rows and the error
            // entity already written; a failing output only leaves the first failure to report.
            try {
                Compressor.Finish();
            } catch (...) {
            }
            throw;
        }
        Compressor.Finish();
    } else {
        Writer(Target);
    }

    if (!Chunked) {
        // Reached only when Writer succeeded, so without chunking a failed answer writes no body.
        // The length is that of the bytes sent, compressed when deflate was used.
        Response.SetContentLength(Buffer->GetSize());
        Response.GetContent().WriteBuffer(Buffer->Memory(), Buffer->GetSize());
    }
}

void TCustomQuorvelModule::DoRoot(Cindral::THttpServerContext& Context) {
    if (CreateNewDB(Context)) Context.Response().SetStatusCode(201);
}

void TCustomQuorvelModule::DoConfig(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    auto& Response = Context.Response();
    // The module's default timeout is reported, not a value the client asked for this instance.
    const std::string Document =
        ServerDetail::ConfigDocument(ProtocolVersion, DB.GetConnection()->SqlDialect(), FDefaultInstanceTimeout);
    Response.SetStatusCode(200);
    Response.SetContentType("application/json");
    Response.SetContentLength(static_cast<std::int64_t>(Document.size()));
    // Sent uncompressed and unchunked, whatever the request's headers say.
    Response.GetContent().WriteBuffer(Document.data(), static_cast<std::int64_t>(Document.size()));
}

void TCustomQuorvelModule::DoBegin(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    // 200 is set only after the call returns; an exception leaves the earlier 400 in place.
    DB.BeginTransaction();
    Context.Response().SetStatusCode(200);
}

void TCustomQuorvelModule::DoCommit(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    DB.Commit();
    Context.Response().SetStatusCode(200);
}

void TCustomQuorvelModule::DoRollback(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    DB.Rollback();
    Context.Response().SetStatusCode(200);
}

void TCustomQuorvelModule::DoStatementResult(TRemoteDatabase& DB, Cindral::THttpServerContext& Context,
                                             TStatementOperation Operation, const char* ContentType) {
    // GetStatement reads the SQL from Body and leaves it at the parameters, which Operation reads
    // next.
    ServerDetail::TBytesViewStream Body(Context.Request().GetContent());
    TStatementPtr Statement = GetStatement(DB, Context, &Body);
    try {
        // Status and content type are set before any output, which may already be on its way when
        // chunked.
        Context.Response().SetStatusCode(200);
        Context.Response().SetContentType(ContentType);
        // Operation is one of TRemoteStatement's result methods, called with the rest of the body
        // and the response output.
        ProvideResponse(Context, [&](Rtl::TStream& Output) { ((*Statement).*Operation)(Body, Output); });
    } catch (...) {
        // The statement is removed on both the failing and the succeeding path, unless it is
        // cached.
        CheckStatementRemoval(DB, Context, Statement);
        throw;
    }
    CheckStatementRemoval(DB, Context, Statement);
}

void TCustomQuorvelModule::DoStatementFields(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    DoStatementResult(DB, Context, &TRemoteStatement::GetFields, "application/vnd.ostaro.qvl.fields");
}

void TCustomQuorvelModule::DoStatementOpen(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    DoStatementResult(DB, Context, &TRemoteStatement::GetData, "application/vnd.ostaro.qvl.data");
}

void TCustomQuorvelModule::DoStatementOpenFields(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    DoStatementResult(DB, Context, &TRemoteStatement::GetFieldsData, "application/vnd.ostaro.qvl.datafields");
}

void TCustomQuorvelModule::DoStatementExecute(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    ServerDetail::TBytesViewStream Body(Context.Request().GetContent());
    TStatementPtr Statement = GetStatement(DB, Context, &Body);
    int Count = 0;
    try {
        Context.Response().SetStatusCode(200);
        // Execute writes no body; the count goes out as the "qvl-rows-affected" header once the
        // statement is cleaned up.
        Count = Statement->Execute(Body);
    } catch (...) {
        CheckStatementRemoval(DB, Context, Statement);
        throw;
    }
    CheckStatementRemoval(DB, Context, Statement);
    Context.Response().Headers().SetValue("qvl-rows-affected", std::to_string(Count));
}

void TCustomQuorvelModule::DoRemoveDB(Cindral::THttpServerContext& Context) {
    // An unknown id still answers 200; wrong credentials turn the answer into 401.
    Context.Response().SetStatusCode(200);
    TDatabasePtr DB = FindDB(Context);
    if (DB && AuthenticateDB(*DB, Context)) RemoveDatabase(DB->GetId());
}

void TCustomQuorvelModule::DoRemoveStatement(Cindral::THttpServerContext& Context) {
    Context.Response().SetStatusCode(200);
    TDatabasePtr DB = FindDB(Context);
    if (!DB || !AuthenticateDB(*DB, Context)) return;
    // With a null body the statement is only looked up by its header id, never created.
    if (TStatementPtr Statement = GetStatement(*DB, Context, nullptr)) DB->RemoveStatement(Statement->GetId());
}

// ---- TQuorvelModule

TQuorvelModule::TQuorvelModule(const std::string& ABaseUrl, std::shared_ptr<Morvith::IDBConnectionFactory> AFactory)
    : TCustomQuorvelModule(ABaseUrl),
      FPassword(DefaultPassword),
      FUserName(DefaultUserName),
      FFactory(std::move(AFactory)) {}

std::shared_ptr<Morvith::IDBConnection> TQuorvelModule::CreateConnection(Cindral::THttpServerContext&,
                                                                         const std::string&, const std::string&) {
    // Context and credentials are not used; every instance gets its connection from the factory.
    return FFactory->CreateConnection();
}

bool TQuorvelModule::AuthenticateUser(const std::string& UserName, const std::string& Password) {
    // In open mode any user name and password are accepted.
    if (OpenMode()) return true;
    const bool SameUser = ServerDetail::SameSecret(UserName, FUserName);
    // Both comparisons run before they are combined, as in AuthenticateDB.
    const bool SamePassword = ServerDetail::SameSecret(Password, FPassword);
    return SameUser && SamePassword;
}

bool TQuorvelModule::AuthenticateDB(TRemoteDatabase& DB, Cindral::THttpServerContext& Context) {
    // Open mode also skips the per-instance credential check.
    if (OpenMode()) return true;
    return TCustomQuorvelModule::AuthenticateDB(DB, Context);
}

}  // namespace Quorvel
