// Failures of the database drivers. Every driver failure is an EDBError; the concrete class names
// the database that failed (ESQLiteError, EPostgresError) and carries the database's own message,
// so that "ClassName: message" tells a reader where and why.
#pragma once

#include <string>

#include <quorvel/rtl/exceptions.h>

namespace Morvith {

// The root of the driver failures.
class EDBError : public Rtl::Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EDBError"; }
};

// An operation needs an open connection and there is none (never connected, disconnected, or the
// link to the server was lost).
class EDBNotConnected : public EDBError {
public:
    using EDBError::EDBError;
    std::string ClassName() const override { return "EDBNotConnected"; }
};

// The statement text and the parameters given to it do not fit together (a marker without a
// value, a value of a type the driver cannot bind, a malformed marker).
class EDBParameterError : public EDBError {
public:
    using EDBError::EDBError;
    std::string ClassName() const override { return "EDBParameterError"; }
};

// A value read from the database does not fit the field type its column maps to (a SQLite
// column declared INT holding text, a number beyond the range of a BCD). Raised rather than
// handing out a truncated or altered value.
class EDBConversionError : public EDBError {
public:
    using EDBError::EDBError;
    std::string ClassName() const override { return "EDBConversionError"; }
};

// A failure reported by SQLite; ErrorCode() is its extended result code.
class ESQLiteError : public EDBError {
public:
    ESQLiteError(std::string Msg, int ErrorCode) : EDBError(std::move(Msg)), FErrorCode(ErrorCode) {}
    std::string ClassName() const override { return "ESQLiteError"; }
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// A failure reported by PostgreSQL or by libpq; SqlState() is the five-character SQLSTATE code
// ("42P01"), empty when the failure happened on the client side (lost connection, bad URI).
class EPostgresError : public EDBError {
public:
    EPostgresError(std::string Msg, std::string SqlState)
        : EDBError(std::move(Msg)), FSqlState(std::move(SqlState)) {}
    std::string ClassName() const override { return "EPostgresError"; }
    const std::string& SqlState() const noexcept { return FSqlState; }

private:
    std::string FSqlState;
};

}  // namespace Morvith
