/*
 * Serves one PostgreSQL run to TDriverDataSet as a cursor over text-format results, parsing each
 * value into its native form. OpenResult describes the columns, sends the run and registers this
 * dataset as the connection's stream owner. FetchRow then steps through the rows of the current
 * result, then results saved by Detach, then an error saved with them, then the live stream. When
 * another user acquires the connection, Detach reads the rest of the stream into memory; Abandon
 * marks a run lost with its connection, and CloseResult ends a run still streaming.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <quorvel/morvith/errors.h>

#include "../nativevalues.h"
#include "../textvalues.h"
#include "pgdriver.h"

namespace Morvith::Postgres {

using namespace Data;

namespace {

// A run still streaming when its dataset closes is drained when it is this short; a longer one
// is cancelled on the server (outside a transaction, which a cancel would abort).
constexpr int DrainLimit = 256;

bool ParseSingle(std::string_view S, float& Value)
{
    const auto R = std::from_chars(S.data(), S.data() + S.size(), Value);
    if (R.ec == std::errc() && R.ptr == S.data() + S.size() && !S.empty()) return true;
    if (S == "NaN") Value = std::numeric_limits<float>::quiet_NaN();
    else if (S == "Infinity") Value = std::numeric_limits<float>::infinity();
    else if (S == "-Infinity") Value = -std::numeric_limits<float>::infinity();
    else return false;
    return true;
}

// money as lc_monetary C writes it: "$1,234.56", "-$1,234.56".
bool ParseMoney(std::string_view S, double& Value)
{
    // Digits, points and minus signs are kept, and an opening parenthesis puts a minus in front,
    // so "($5.00)" becomes "-5.00"; any other character rejects the text.
    std::string Plain;
    for (char C : S) {
        if ((C >= '0' && C <= '9') || C == '.' || C == '-') Plain += C;
        else if (C == '(') Plain.insert(Plain.begin(), '-');
        else if (C != '$' && C != ',' && C != ')' && C != ' ') return false;
    }
    return ParseDouble(Plain, Value);
}

int HexDigit(char C)
{
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// bytea in hex output form: "\x" and two digits a byte.
bool DecodeBytea(std::string_view S, std::string& Out)
{
    // The even-length test keeps S[I + 1] within the text: "\x0aff" decodes to two bytes, 10 and
    // 255.
    if (S.size() < 2 || S[0] != '\\' || S[1] != 'x' || S.size() % 2 != 0) return false;
    Out.resize((S.size() - 2) / 2);
    for (std::size_t I = 2, O = 0; I < S.size(); I += 2, ++O) {
        const int Hi = HexDigit(S[I]), Lo = HexDigit(S[I + 1]);
        if (Hi < 0 || Lo < 0) return false;
        Out[O] = static_cast<char>(Hi * 16 + Lo);
    }
    return true;
}

}  // namespace

// Closing here, while the object is still a TPgDataSet, lets the close path reach this class's
// overrides.
TPgDataSet::~TPgDataSet() { Close(); }

void TPgDataSet::DescribeResult(std::vector<TColumnInfo>& Columns)
{
    std::lock_guard Guard(FStatement.Connection().Lock());
    FStatement.Describe(Columns);
}

void TPgDataSet::OpenResult()
{
    // The columns are described before the run: once rows stream, the connection is busy.
    InternalInitFieldDefs();
    TPgConnection& Connection = FStatement.Connection();
    std::lock_guard Guard(Connection.Lock());
    PGconn* Conn = FStatement.Acquire();
    FRow.reset();
    FBuffered.clear();
    FPendingError.clear();
    FAbandoned = false;
    FShapeChecked = false;
    FStatement.SendRun(Conn);
    FStreaming = true;
    // Registered as owner, this dataset is detached or abandoned if the connection is acquired by
    // another user or closed while rows remain.
    Connection.StartStream(this);
}

bool TPgDataSet::NextStreamResult(TResultPtr& Row)
{
    TPgConnection& Connection = FStatement.Connection();
    PGconn* Conn = Connection.Handle();
    for (;;) {
        TResultPtr R(PQgetResult(Conn));
        if (!R) {
            FStreaming = false;
            Connection.EndStream(this);
            return false;
        }
        const ExecStatusType Status = PQresultStatus(R.get());
        if (Status == PGRES_SINGLE_TUPLE || (Status == PGRES_TUPLES_OK && PQntuples(R.get()) > 0)) {
            // CheckShape runs once per run, on the first row result; if it fails, the stream is
            // stopped so the connection is not left busy.
            if (!FShapeChecked) {
                FShapeChecked = true;
                try {
                    FStatement.CheckShape(R.get());
                } catch (...) {
                    StopStream();
                    throw;
                }
            }
            Row = std::move(R);
            return true;
        }
        // Results without rows, such as the end marker of a single-row stream, carry nothing to
        // return and are skipped.
        if (Status == PGRES_TUPLES_OK || Status == PGRES_COMMAND_OK) continue;
        // A failure ends the run: the results after it (if any) are read off before raising.
        while (TResultPtr Rest{PQgetResult(Conn)}) {
        }
        FStreaming = false;
        Connection.EndStream(this);
        FStatement.FailRun(R.get());
    }
}

bool TPgDataSet::FetchRow()
{
    // Rows of the current result are served without the lock: for a 3-row result, indexes 0, 1 and
    // 2 are returned, and the fourth call moves on to the next result.
    if (FRow && ++FRowIndex < PQntuples(FRow.get())) return true;
    FRow.reset();
    FRowIndex = 0;
    // Detach may run on another thread that uses the connection: the stream state is read under
    // the connection's lock.
    std::lock_guard Guard(FStatement.Connection().Lock());
    // Buffered rows come before the pending error, since Detach saved them in order and the error
    // ended the run.
    if (!FBuffered.empty()) {
        FRow = std::move(FBuffered.front());
        FBuffered.pop_front();
        return true;
    }
    if (!FPendingError.empty()) {
        std::string Msg, State;
        std::swap(Msg, FPendingError);
        std::swap(State, FPendingState);
        FStatement.FailRun(nullptr, std::move(Msg), std::move(State));
    }
    // A run abandoned while streaming raises once any buffered rows have been served.
    if (FAbandoned) throw EDBNotConnected("The connection to the database was closed while the dataset was reading");
    return FStreaming && NextStreamResult(FRow);
}

void TPgDataSet::Detach()
{
    TPgConnection& Connection = FStatement.Connection();
    PGconn* Conn = Connection.Handle();
    // Reached from the connection's Acquire, which has already cleared this dataset as stream
    // owner. Every remaining result is read now so the connection is free; results without rows
    // are dropped, and only the first error is kept.
    FStreaming = false;
    while (TResultPtr R{PQgetResult(Conn)}) {
        const ExecStatusType Status = PQresultStatus(R.get());
        if (Status == PGRES_SINGLE_TUPLE || Status == PGRES_TUPLES_OK) {
            if (PQntuples(R.get()) > 0) FBuffered.push_back(std::move(R));
        } else if (Status != PGRES_COMMAND_OK && FPendingError.empty()) {
            Connection.ErrorOf(R.get(), FPendingError, FPendingState);
        }
    }
}

void TPgDataSet::Abandon() noexcept
{
    // Only a run still streaming is marked, so a run that already finished reads to its end
    // without error.
    if (FStreaming) FAbandoned = true;
    FStreaming = false;
}

void TPgDataSet::StopStream() noexcept
{
    TPgConnection& Connection = FStatement.Connection();
    PGconn* Conn = Connection.Handle();
    FStreaming = false;
    Connection.EndStream(this);
    if (!Conn) return;
    int Read = 0;
    bool Cancelled = false;
    while (TResultPtr R{PQgetResult(Conn)}) {
        // Every result is read off. At the 256th, outside a transaction and while the server is
        // still active, a cancel is sent once to shorten the rest; its error text lands in Err and
        // is not used.
        if (++Read == DrainLimit && !Cancelled && Connection.TransactionDepth() == 0 &&
            PQtransactionStatus(Conn) == PQTRANS_ACTIVE) {
            if (PGcancel* Cancel = PQgetCancel(Conn)) {
                char Err[256];
                PQcancel(Cancel, Err, sizeof Err);
                PQfreeCancel(Cancel);
            }
            Cancelled = true;
        }
    }
}

void TPgDataSet::CloseResult() noexcept
{
    // The lock is held because StopStream touches the same connection that Detach and other users
    // do.
    std::lock_guard Guard(FStatement.Connection().Lock());
    if (FStreaming) StopStream();
    FRow.reset();
    FBuffered.clear();
    FPendingError.clear();
    FPendingState.clear();
    FAbandoned = false;
}

bool TPgDataSet::IsNull(int Col) { return PQgetisnull(FRow.get(), FRowIndex, Col) != 0; }

bool TPgDataSet::ReadValue(int Col, const TColumnInfo& C, int DataSize, std::uint8_t* Dest)
{
    PGresult* R = FRow.get();
    if (PQgetisnull(R, FRowIndex, Col)) return false;
    const std::string_view V(PQgetvalue(R, FRowIndex, Col), static_cast<std::size_t>(PQgetlength(R, FRowIndex, Col)));
    switch (C.DataType) {
        // Integers are parsed whole and then range-checked by StoreInteger, so "70000" in an
        // ftSmallint column raises.
        case ftSmallint: case ftInteger: case ftLargeint: case ftLongWord: {
            std::int64_t I;
            if (!ParseInt64(V, I)) ConversionError(C, V);
            StoreInteger(C, I, Dest);
            return true;
        }
        case ftBoolean: {
            // PostgreSQL writes booleans as "t" or "f", and any text not starting with 't' stores
            // 0.
            const std::uint16_t B = !V.empty() && V[0] == 't' ? 1 : 0;
            std::memcpy(Dest, &B, sizeof B);
            return true;
        }
        case ftSingle: {
            float F;
            if (!ParseSingle(V, F)) ConversionError(C, V);
            std::memcpy(Dest, &F, sizeof F);
            return true;
        }
        case ftFloat: case ftCurrency: {
            double D;
            if (!(C.DataType == ftCurrency ? ParseMoney(V, D) : ParseDouble(V, D))) ConversionError(C, V);
            std::memcpy(Dest, &D, sizeof D);
            return true;
        }
        case ftFMTBcd: StoreBcdText(C, V, Dest); return true;
        case ftDate: case ftTime: case ftDateTime: StoreDateTimeText(C, V, Dest); return true;
        case ftGuid: StoreGuidText(C, V, Dest); return true;
        // Every other type is stored as text, zero-terminated within DataSize bytes.
        default: StoreText(C, V, DataSize, Dest); return true;
    }
}

bool TPgDataSet::ReadBlob(int Col, const TColumnInfo& C, std::string& Out)
{
    PGresult* R = FRow.get();
    if (PQgetisnull(R, FRowIndex, Col)) return false;
    const std::string_view V(PQgetvalue(R, FRowIndex, Col), static_cast<std::size_t>(PQgetlength(R, FRowIndex, Col)));
    // Columns other than ftBlob are text and are copied as they are; ftBlob holds bytea in hex
    // form and is decoded.
    if (C.DataType != ftBlob) {
        Out.assign(V);
        return true;
    }
    if (!DecodeBytea(V, Out)) ConversionError(C, V);
    return true;
}

}  // namespace Morvith::Postgres
