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
    // A new session: nothing it prepared is there any more.
    FDescriptions.Clear();
    FPrepared.Clear();
    FStale.clear();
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
    FPrepared.Clear();
    FStale.clear();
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
    DeallocateStale();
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
    if (!Commit) ForgetStatements();  // whatever the transaction changed in the schema is undone
    FTransactions.End(Level, Id, Commit, [this](const std::string& Sql) {
        TResultPtr R = Exec(Sql);
        // PostgreSQL answers COMMIT of a failed transaction by rolling it back, without an error.
        if (Sql == "COMMIT" && std::string(PQcmdStatus(R.get())) == "ROLLBACK")
            throw EPostgresError("The transaction was rolled back because a statement in it had failed", "25P02");
    });
}

// ---- what the connection keeps of statement texts

std::string StatementKey(const std::string& Sql, const std::vector<Oid>& Types)
{
    std::string Key = Sql;
    Key += '\0';
    for (Oid T : Types) Key += std::to_string(T) + ',';
    return Key;
}

std::string TPgConnection::Prepared(PGconn* Conn, const std::string& Key, const std::string& Sql,
                                    const std::vector<Oid>& Types)
{
    if (const std::string* Name = FPrepared.Find(Key)) return *Name;
    const std::string Name = "morvith_" + std::to_string(++FNextStatement);
    TResultPtr R(PQprepare(Conn, Name.c_str(), Sql.c_str(), static_cast<int>(Types.size()), Types.data()));
    if (!R || PQresultStatus(R.get()) != PGRES_COMMAND_OK) Fail(R.get());
    FStale.reserve(FStale.size() + 1);  // so that an eviction cannot fail after the PREPARE
    return FPrepared.Store(Key, Name, [this](const std::string& Evicted) { FStale.push_back(Evicted); });
}

void TPgConnection::ForgetPrepared(const std::string& Key) noexcept
{
    try {
        if (auto Name = FPrepared.Take(Key)) FStale.push_back(std::move(*Name));
    } catch (...) {
        // Out of memory: the name stays prepared on the server until the session ends.
    }
}

void TPgConnection::ForgetStatements() noexcept
{
    FDescriptions.Clear();
    try {
        FPrepared.ForEach([this](const std::string& Name) { FStale.push_back(Name); });
    } catch (...) {
    }
    FPrepared.Clear();
}

void TPgConnection::DeallocateStale()
{
    // In a failed transaction every command fails until it ends; the names wait until then.
    if (FStale.empty() || PQtransactionStatus(FConn.get()) == PQTRANS_INERROR) return;
    std::string Sql;
    for (const std::string& Name : FStale) Sql += "DEALLOCATE " + Name + ";";
    FStale.clear();
    TResultPtr R(PQexec(FConn.get(), Sql.c_str()));
}

}  // namespace Postgres
}  // namespace Morvith
