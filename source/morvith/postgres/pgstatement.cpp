/*
 * Turns a statement text with named markers into PostgreSQL commands, binding values in marker
 * order, and describes its result columns for the dataset. Execute runs the text directly with
 * PQexecParams and answers a row count. The dataset instead calls Describe and SendRun, which both
 * go through a statement the connection prepares per StatementKey, so a text is parsed once per
 * connection. Descriptions are cached on the connection, and CheckShape and FailRun drop the
 * cached description and prepared statement when the server's result no longer matches. Commands
 * outside a fixed list of data tags make the connection forget everything it keeps, since they may
 * have changed the schema.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <quorvel/morvith/errors.h>

#include "../textvalues.h"
#include "pgdriver.h"

namespace Morvith::Postgres {

namespace {

// Text-format spelling of a bind value: integers as decimal digits, booleans as true/false, floats
// through ShortestDouble, and every other kind as its Text member unchanged; for a blob that Text
// is raw bytes, sent with format 1.
std::string WireText(const TBindValue& V)
{
    switch (V.Kind) {
        case bkInteger: return std::to_string(V.Int);
        case bkBoolean: return V.Int ? "true" : "false";
        case bkFloat: return ShortestDouble(V.Float);
        default: return V.Text;
    }
}

// Shared by CheckShape and by FailRun's cached-plan case, so both ways of noticing an altered
// table give the caller the same message.
const char* const ChangedMessage =
    "The columns of the result changed after the statement was described (its tables were altered meanwhile); "
    "run it again";

// Commands that read or write rows and leave the schema alone, by their command tag.
bool IsDataCommand(const char* Tag)
{
    // Prefix match on the tag, so "INSERT 0 1" or "DELETE 3" counts as data; any other tag
    // (CREATE, ALTER, SET, ROLLBACK, and so on) is treated as possibly changing the schema.
    for (const char* Word : {"SELECT", "INSERT", "UPDATE", "DELETE", "MERGE", "FETCH", "MOVE", "COPY", "SHOW"})
        if (std::strncmp(Tag, Word, std::strlen(Word)) == 0) return true;
    return false;
}

}  // namespace

// The dataset keeps a reference to this statement, so it must not outlive it.
TPgStatement::TPgStatement(std::shared_ptr<TPgConnection> Connection)
    : FConnection(std::move(Connection)), FDataSet(std::make_unique<TPgDataSet>(*this))
{
}

// Destroys the dataset before any other member, so its closing can still reach the connection and
// this statement's fields.
TPgStatement::~TPgStatement() { FDataSet.reset(); }

void TPgStatement::SetSql(const std::string& Sql)
{
    // A run still streaming belongs to the old text, so it is closed before anything changes.
    FDataSet->Close();
    // Translated into a local first: if translation throws, FSql and FTranslated still describe
    // the same old text.
    TTranslatedSql Translated = TranslateParamMarkers(Sql, sfPostgres);
    FSql = Sql;
    FTranslated = std::move(Translated);
    // With no description key, CheckShape skips its check until Describe runs for the new text.
    FDescriptionKey.clear();
    FShape.clear();
    FDataSet->ResetFieldDefs();
}

void TPgStatement::SetParams(const TDBParams& Params) { FValues = MakeBindValues(Params); }

// Loosely (Describe's case) tolerates markers without a value; a null entry from matching becomes
// Missing, so it is sent as SQL NULL with whatever type ParamType gives it.
TPgStatement::TWireParams TPgStatement::WireParams(bool Loosely) const
{
    const std::vector<const TBindValue*> Values =
        Loosely ? MatchMarkersLoosely(FTranslated.Names, FValues) : MatchMarkers(FTranslated.Names, FValues);
    static const TBindValue Missing;  // a null of no type
    TWireParams W;
    W.Values.reserve(Values.size());
    for (const TBindValue* P : Values) {
        const TBindValue& V = P ? *P : Missing;
        W.Types.push_back(ParamType(V));
        W.Values.push_back(V.Kind == bkNull ? std::string() : WireText(V));
        W.Lengths.push_back(static_cast<int>(W.Values.back().size()));
        W.Formats.push_back(V.Kind == bkBlob ? 1 : 0);  // bytea goes as raw bytes
    }
    // Pointers are taken only after every value has been pushed, because pushing can reallocate
    // Values and move the strings, which would leave earlier c_str pointers dangling; a null
    // pointer sends SQL NULL.
    for (std::size_t I = 0; I < Values.size(); ++I)
        W.Pointers.push_back(!Values[I] || Values[I]->Kind == bkNull ? nullptr : W.Values[I].c_str());
    return W;
}

// A text of only blanks and semicolons, such as " ;\n", is rejected before the connection is asked
// for the handle, so a streaming dataset is not drained for nothing.
PGconn* TPgStatement::Acquire()
{
    if (FTranslated.Sql.find_first_not_of(" \t\r\n;") == std::string::npos)
        throw EDBError("The SQL text holds no statement");
    return FConnection->Acquire();
}

// Fills Columns and FShape for the dataset and records the key that CheckShape later uses to drop
// the cached description.
void TPgStatement::Describe(std::vector<TColumnInfo>& Columns)
{
    PGconn* Conn = Acquire();
    // Loose matching because fields may be described before every value is bound; such markers get
    // type 0, so this key can differ from the one SendRun computes later.
    const TWireParams W = WireParams(true);
    std::string Key = StatementKey(FTranslated.Sql, W.Types);
    const TPgDescription* D = FConnection->Descriptions().Find(Key);
    // The eviction callback does nothing: a description holds nothing on the server, unlike a
    // prepared statement.
    if (!D) D = &FConnection->Descriptions().Store(Key, DescribeOnServer(Conn, Key, W.Types), [](const TPgDescription&) {});
    Columns = D->Columns;
    FShape = D->Shape;
    FDescriptionKey = std::move(Key);
}

// Asks the server to describe the prepared statement and builds both the column list and the shape
// that CheckShape compares against.
TPgDescription TPgStatement::DescribeOnServer(PGconn* Conn, const std::string& Key, const std::vector<Oid>& Types)
{
    // Described through the statement the runs will use (when every marker has a value, the
    // types and so the key are the same), so a text is parsed once.
    const std::string Name = FConnection->Prepared(Conn, Key, FTranslated.Sql, Types);
    // A successful describe reports PGRES_COMMAND_OK, not TUPLES_OK; anything else, or a null
    // result, goes to Fail.
    TResultPtr R(PQdescribePrepared(Conn, Name.c_str()));
    if (!R || PQresultStatus(R.get()) != PGRES_COMMAND_OK) FConnection->Fail(R.get());
    TPgDescription D;
    const int Count = PQnfields(R.get());
    for (int I = 0; I < Count; ++I) {
        TColumnInfo C = MapColumnType(PQftype(R.get(), I), PQfmod(R.get(), I));
        C.Name = PQfname(R.get(), I);
        // The raw type OID and modifier are kept beside the mapped column, because two different
        // types can map to the same field type.
        D.Shape.push_back(TPgColumnShape{C.Name, PQftype(R.get(), I), PQfmod(R.get(), I)});
        D.Columns.push_back(std::move(C));
    }
    LookupRequired(Conn, R.get(), D.Columns);
    return D;
}

// Compares the first row's column count, then each column's name, type and modifier, with what
// Describe recorded.
void TPgStatement::CheckShape(const PGresult* Result)
{
    if (FDescriptionKey.empty()) return;  // run without a description: nothing to hold it to
    bool Same = PQnfields(Result) == static_cast<int>(FShape.size());
    for (int I = 0; Same && I < PQnfields(Result); ++I)
        Same = FShape[static_cast<std::size_t>(I)] == TPgColumnShape{PQfname(Result, I), PQftype(Result, I), PQfmod(Result, I)};
    if (Same) return;
    // On a mismatch the description goes by its own key but the prepared statement by FRunKey,
    // since the two keys can differ when Describe ran with unbound markers; the next run then
    // prepares and describes afresh.
    FConnection->Descriptions().Take(FDescriptionKey);
    FConnection->ForgetPrepared(FRunKey);
    throw EDBError(ChangedMessage);
}

// Msg and State come from Result when there is one; a caller that met the failure while draining
// passes them in with a null Result.
void TPgStatement::FailRun(const PGresult* Result, std::string Msg, std::string State)
{
    if (Result) FConnection->ErrorOf(Result, Msg, State);
    // A prepared statement whose result changed type (its table was altered) fails every run.
    if (State == "0A000" && Msg.find("cached plan must not change result type") != std::string::npos) {
        FConnection->Descriptions().Take(FDescriptionKey);
        FConnection->ForgetPrepared(FRunKey);
        throw EPostgresError(ChangedMessage, State);
    }
    // With a Result, Fail raises (and notes a lost link); the final throw is reached only without
    // a Result.
    if (Result) FConnection->Fail(Result);
    throw EPostgresError(Msg, State);
}

// Marks as Required each column that comes straight from a table column declared NOT NULL, with
// one catalog query covering all source tables.
void TPgStatement::LookupRequired(PGconn* Conn, const PGresult* Description, std::vector<TColumnInfo>& Columns)
{
    std::vector<Oid> Tables;
    // Computed columns report InvalidOid as their table and are skipped; each table OID is listed
    // once.
    for (int I = 0; I < static_cast<int>(Columns.size()); ++I) {
        const Oid T = PQftable(Description, I);
        if (T != InvalidOid && std::find(Tables.begin(), Tables.end(), T) == Tables.end()) Tables.push_back(T);
    }
    if (Tables.empty()) return;
    // Builds an array literal for the $1::oid[] parameter, for example "{16384,16390}" for two
    // tables.
    std::string List = "{";
    for (Oid T : Tables) {
        if (List.size() > 1) List += ',';
        List += std::to_string(T);
    }
    List += "}";
    const char* Values[] = {List.c_str()};
    // attnum > 0 leaves out system columns; each returned (attrelid, attnum) pair is matched
    // against every column's source table and column number.
    TResultPtr R(PQexecParams(Conn,
                              "SELECT attrelid, attnum FROM pg_catalog.pg_attribute "
                              "WHERE attnotnull AND attnum > 0 AND attrelid = ANY($1::oid[])",
                              1, nullptr, Values, nullptr, nullptr, 0));
    if (!R || PQresultStatus(R.get()) != PGRES_TUPLES_OK) FConnection->Fail(R.get());
    for (int Row = 0; Row < PQntuples(R.get()); ++Row) {
        const Oid Table = static_cast<Oid>(std::strtoul(PQgetvalue(R.get(), Row, 0), nullptr, 10));
        const int Attnum = std::atoi(PQgetvalue(R.get(), Row, 1));
        for (int I = 0; I < static_cast<int>(Columns.size()); ++I)
            if (PQftable(Description, I) == Table && PQftablecol(Description, I) == Attnum)
                Columns[static_cast<std::size_t>(I)].Required = true;
    }
}

// Strict matching here, so every marker must have a value; FRunKey is kept so CheckShape and
// FailRun can forget this prepared statement. Single-row mode must be set right after the send,
// before any result is read.
void TPgStatement::SendRun(PGconn* Conn)
{
    const TWireParams W = WireParams();
    FRunKey = StatementKey(FTranslated.Sql, W.Types);
    const std::string Name = FConnection->Prepared(Conn, FRunKey, FTranslated.Sql, W.Types);
    if (!PQsendQueryPrepared(Conn, Name.c_str(), static_cast<int>(W.Values.size()), W.Pointers.data(),
                             W.Lengths.data(), W.Formats.data(), 0))
        FConnection->Fail(nullptr);
    // Without single-row mode the whole result would be collected first; the dataset reads
    // either form, so a refusal only costs memory.
    PQsetSingleRowMode(Conn);
}

// Runs without preparing and without the dataset: closes any open dataset, then takes the
// connection's lock for the whole command.
int TPgStatement::Execute()
{
    FDataSet->Close();
    std::lock_guard Guard(FConnection->Lock());
    PGconn* Conn = Acquire();
    const TWireParams W = WireParams();
    // Result format 0 asks for text; parameter types are passed so typed nulls and binary bytea
    // resolve.
    TResultPtr R(PQexecParams(Conn, FTranslated.Sql.c_str(), static_cast<int>(W.Values.size()), W.Types.data(),
                              W.Pointers.data(), W.Lengths.data(), W.Formats.data(), 0));
    const ExecStatusType Status = R ? PQresultStatus(R.get()) : PGRES_FATAL_ERROR;
    if (Status != PGRES_COMMAND_OK && Status != PGRES_TUPLES_OK) FConnection->Fail(R.get());
    const char* Tag = PQcmdStatus(R.get());
    // For example a CREATE TABLE drops every cached description and prepared statement, since they
    // may no longer match the schema.
    if (!IsDataCommand(Tag)) FConnection->ForgetStatements();  // the schema may have changed
    // A SELECT answers 0; other commands answer PQcmdTuples, for example "3" for "UPDATE 3", and
    // atoi reads an empty count as 0.
    if (std::strncmp(Tag, "SELECT", 6) == 0) return 0;
    return std::atoi(PQcmdTuples(R.get()));
}

Data::TDataSet* TPgStatement::GetDataset() { return FDataSet.get(); }

}  // namespace Morvith::Postgres
