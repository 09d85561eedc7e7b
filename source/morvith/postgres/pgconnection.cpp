#include <quorvel/morvith/errors.h>
#include <quorvel/morvith/postgres.h>

#include "pgdriver.h"

namespace Morvith {

std::shared_ptr<IDBConnection> CreatePostgresConnection(const std::string& ConnInfo)
{
    return std::make_shared<Postgres::TPgConnection>(ConnInfo);
}

namespace Postgres {

namespace {

// The session settings the driver parses results by: ISO dates, exact floats, plain money,
// hex bytea, UTF-8 text.
constexpr const char* SessionSettings =
    "SET client_encoding = 'UTF8'; SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'postgres'; "
    "SET extra_float_digits = 3; SET lc_monetary = 'C'; SET bytea_output = 'hex'";

std::string Trimmed(const char* Text)
{
    std::string S = Text ? Text : "";
    while (!S.empty() && (S.back() == '\n' || S.back() == ' ')) S.pop_back();
    return S;
}

// libpq prints notices on stderr by default; a server process has no one to read them.
void IgnoreNotice(void*, const char*) {}

}  // namespace

TPgConnection::~TPgConnection() { CloseHandle(); }

bool TPgConnection::IsLost() const { return FConn && PQstatus(FConn.get()) == CONNECTION_BAD; }

void TPgConnection::Connect()
{
    std::lock_guard Guard(FLock);
    if (FConn && !IsLost()) return;
    CloseHandle();
    TConnPtr Conn(PQconnectdb(FConnInfo.c_str()));
    if (!Conn) throw EPostgresError("Out of memory while connecting", "");
    if (PQstatus(Conn.get()) != CONNECTION_OK) throw EPostgresError(Trimmed(PQerrorMessage(Conn.get())), "");
    PQsetNoticeProcessor(Conn.get(), IgnoreNotice, nullptr);
    FConn = std::move(Conn);
    FDescriptions.Clear();
    try {
        Exec(SessionSettings);
    } catch (...) {
        CloseHandle();
        throw;
    }
}

void TPgConnection::Disconnect()
{
    std::lock_guard Guard(FLock);
    CloseHandle();
}

void TPgConnection::CloseHandle() noexcept
{
    if (FStreamOwner) FStreamOwner->Abandon();
    FStreamOwner = nullptr;
    FConn.reset();
    FTransactions.Clear();
}

bool TPgConnection::IsConnected()
{
    std::lock_guard Guard(FLock);
    if (!FConn) return false;
    PGconn* Conn = FConn.get();
    // A server that ended the session while it was idle left its goodbye (or the end of the
    // stream) on the socket: reading what is there, without waiting, makes libpq notice.
    if (!FStreamOwner && PQstatus(Conn) == CONNECTION_OK && PQconsumeInput(Conn)) {
        PQisBusy(Conn);
        if (PQstatus(Conn) == CONNECTION_OK) PQconsumeInput(Conn);
    }
    if (PQstatus(Conn) != CONNECTION_OK) FTransactions.Clear();
    return PQstatus(Conn) == CONNECTION_OK;
}

PGconn* TPgConnection::Acquire()
{
    if (!FConn) throw EDBNotConnected("Not connected to the database");
    if (IsLost()) {
        FTransactions.Clear();
        throw EDBNotConnected("The connection to the database was lost");
    }
    if (TPgDataSet* Owner = FStreamOwner) {
        FStreamOwner = nullptr;
        Owner->Detach();
    }
    return FConn.get();
}

void TPgConnection::EndStream(TPgDataSet* Owner) noexcept
{
    if (FStreamOwner == Owner) FStreamOwner = nullptr;
}

void TPgConnection::Fail(const PGresult* Result)
{
    std::string Msg, State;
    ErrorOf(Result, Msg, State);
    if (IsLost()) FTransactions.Clear();
    throw EPostgresError(Msg, State);
}

void TPgConnection::ErrorOf(const PGresult* Result, std::string& Msg, std::string& State)
{
    Msg.clear();
    State.clear();
    if (Result) {
        const char* S = PQresultErrorField(Result, PG_DIAG_SQLSTATE);
        const char* Primary = PQresultErrorField(Result, PG_DIAG_MESSAGE_PRIMARY);
        const char* Detail = PQresultErrorField(Result, PG_DIAG_MESSAGE_DETAIL);
        State = S ? S : "";
        Msg = Primary ? Primary : Trimmed(PQresultErrorMessage(Result));
        if (Detail && *Detail) {
            Msg += '\n';
            Msg += Detail;
        }
    }
    if (Msg.empty() && FConn) Msg = Trimmed(PQerrorMessage(FConn.get()));
    if (Msg.empty()) Msg = "PostgreSQL reported a failure without a message";
}

TResultPtr TPgConnection::Exec(const std::string& Sql)
{
    PGconn* Conn = Acquire();
    TResultPtr R(PQexec(Conn, Sql.c_str()));
    const ExecStatusType Status = R ? PQresultStatus(R.get()) : PGRES_FATAL_ERROR;
    if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK) Fail(R.get());
    return R;
}

std::shared_ptr<IDBStatement> TPgConnection::CreateStatement()
{
    return std::make_shared<TPgStatement>(shared_from_this());
}

std::shared_ptr<IDBTransaction> TPgConnection::BeginTransaction()
{
    std::lock_guard Guard(FLock);
    Acquire();
    const auto Level = FTransactions.Begin([this](const std::string& Sql) { Exec(Sql); }, "BEGIN");
    return std::make_shared<TDriverTransaction>(shared_from_this(), Level);
}

void TPgConnection::EndTransaction(std::size_t Level, std::uint64_t Id, bool Commit)
{
    std::lock_guard Guard(FLock);
    if (!Commit) FDescriptions.Clear();  // whatever the transaction changed in the schema is undone
    FTransactions.End(Level, Id, Commit, [this](const std::string& Sql) {
        TResultPtr R = Exec(Sql);
        // PostgreSQL answers COMMIT of a failed transaction by rolling it back, without an error.
        if (Sql == "COMMIT" && std::string(PQcmdStatus(R.get())) == "ROLLBACK")
            throw EPostgresError("The transaction was rolled back because a statement in it had failed", "25P02");
    });
}

// ---- TPgDescriptionCache

const TPgDescription* TPgDescriptionCache::Find(const std::string& Key)
{
    const auto It = FIndex.find(Key);
    if (It == FIndex.end()) return nullptr;
    FEntries.splice(FEntries.begin(), FEntries, It->second);
    return &It->second->second;
}

void TPgDescriptionCache::Store(const std::string& Key, TPgDescription Description)
{
    Forget(Key);
    FEntries.emplace_front(Key, std::move(Description));
    try {
        FIndex.emplace(Key, FEntries.begin());
    } catch (...) {
        FEntries.pop_front();
        throw;
    }
    if (FEntries.size() > Capacity) Forget(FEntries.back().first);
}

void TPgDescriptionCache::Forget(const std::string& Key) noexcept
{
    const auto It = FIndex.find(Key);
    if (It == FIndex.end()) return;
    FEntries.erase(It->second);
    FIndex.erase(It);
}

void TPgDescriptionCache::Clear() noexcept
{
    FIndex.clear();
    FEntries.clear();
}

}  // namespace Postgres
}  // namespace Morvith
