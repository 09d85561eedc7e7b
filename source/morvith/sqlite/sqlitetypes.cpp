/*
 * Maps a column's declared SQL type, or for an undeclared column the storage class of its first
 * value, to a field type with size and precision. ParseDeclaredType turns the declaration into an
 * upper-case name and its numeric arguments. MapDeclared tests that name against fixed lists in
 * order, so an earlier rule wins over a later one. Names that match no rule become ftMemo.
 */
#include <cctype>
#include <string_view>

#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/sysutils.h>

#include "sqlitedriver.h"

namespace Morvith::SQLite {

using namespace Data;

namespace {

struct TDeclaredType {
    std::string Name;         // upper case, blanks collapsed, without the (...) part
    std::vector<int> Args;    // the numbers in (...)
};

// Example: "numeric ( 10 , 2 )" gives Name "NUMERIC" and Args {10, 2}, the trailing blank of the
// name being removed.
TDeclaredType ParseDeclaredType(std::string_view Decl)
{
    TDeclaredType T;
    const std::size_t Paren = Decl.find('(');
    for (char C : Decl.substr(0, Paren)) {
        const char U = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
        if (std::isspace(static_cast<unsigned char>(U))) {
            // Runs of blanks collapse to one and leading blanks are dropped: "unsigned   big int"
            // becomes "UNSIGNED BIG INT".
            if (!T.Name.empty() && T.Name.back() != ' ') T.Name += ' ';
        } else {
            T.Name += U;
        }
    }
    while (!T.Name.empty() && T.Name.back() == ' ') T.Name.pop_back();
    if (Paren == std::string_view::npos) return T;
    std::string_view Rest = Decl.substr(Paren + 1);
    // -1 marks no digits since the last separator, so "(, 5)" gives only {5}.
    int Value = -1;
    for (char C : Rest) {
        if (C >= '0' && C <= '9') {
            Value = (Value < 0 ? 0 : Value) * 10 + (C - '0');
            // Capping keeps a long run of digits from overflowing int.
            if (Value > 1000000) Value = 1000000;
        } else if (C == ',' || C == ')') {
            if (Value >= 0) T.Args.push_back(Value);
            Value = -1;
            // Anything after the closing parenthesis is ignored.
            if (C == ')') break;
        }
    }
    return T;
}

bool Contains(const std::string& S, const char* Part) { return S.find(Part) != std::string::npos; }

bool IsOneOf(const std::string& S, std::initializer_list<const char*> Names)
{
    for (const char* N : Names)
        if (S == N) return true;
    return false;
}

TColumnInfo Typed(TFieldType T, int Size = 0, int Precision = 0)
{
    TColumnInfo C;
    C.DataType = T;
    C.Size = Size;
    C.Precision = Precision;
    return C;
}

TColumnInfo MapDeclared(const TDeclaredType& D)
{
    const std::string& N = D.Name;
    if (IsOneOf(N, {"INTEGER", "BIGINT", "INT8", "UNSIGNED BIG INT"})) return Typed(ftLargeint);
    if (IsOneOf(N, {"INT", "INT4", "MEDIUMINT"})) return Typed(ftInteger);
    if (IsOneOf(N, {"SMALLINT", "INT2", "TINYINT"})) return Typed(ftSmallint);
    // Any remaining name containing INT is ftLargeint, and this test comes before the
    // floating-point ones, so "POINT" and "FLOATING POINT" both map here.
    if (Contains(N, "INT")) return Typed(ftLargeint);
    if (IsOneOf(N, {"BOOLEAN", "BOOL"})) return Typed(ftBoolean);
    if (N == "DATE") return Typed(ftDate);
    if (N == "TIME") return Typed(ftTime);
    if (IsOneOf(N, {"DATETIME", "TIMESTAMP"})) return Typed(ftDateTime);
    if (IsOneOf(N, {"GUID", "UUID"})) return Typed(ftGuid);
    if (IsOneOf(N, {"NUMERIC", "DECIMAL"})) {
        // Size carries the scale, capped at the precision: DECIMAL(10,2) gives scale 2 and
        // precision 10, and DECIMAL(5,9) gives scale 5; no length, or one out of range, gives
        // ftFloat.
        if (!D.Args.empty() && D.Args[0] >= 1 && D.Args[0] <= Rtl::MaxFMTBcdDigits) {
            const int Scale = D.Args.size() > 1 ? std::min(D.Args[1], D.Args[0]) : 0;
            return Typed(ftFMTBcd, Scale, D.Args[0]);
        }
        return Typed(ftFloat);
    }
    if (IsOneOf(N, {"MONEY", "CURRENCY"})) return Typed(ftCurrency);
    if (Contains(N, "REAL") || Contains(N, "FLOA") || Contains(N, "DOUB")) return Typed(ftFloat);
    // Substring matches cover VARCHAR, NCHAR, CLOB and TEXT alike; VARCHAR(50) gives ftString of
    // 200 bytes, and no length or one above MaxStringChars gives ftMemo.
    if (Contains(N, "CHAR") || Contains(N, "CLOB") || Contains(N, "TEXT")) {
        // Size counts UTF-8 bytes: n characters take at most 4n.
        if (!D.Args.empty() && D.Args[0] >= 1 && D.Args[0] <= MaxStringChars) return Typed(ftString, D.Args[0] * 4);
        return Typed(ftMemo);
    }
    if (Contains(N, "BLOB")) return Typed(ftBlob);
    return Typed(ftMemo);
}

}  // namespace

TColumnInfo MapColumnType(const char* DeclType, int FirstRowClass)
{
    // An empty declaration counts as none.
    if (DeclType && *DeclType) return MapDeclared(ParseDeclaredType(DeclType));
    switch (FirstRowClass) {
        case SQLITE_INTEGER: return Typed(ftLargeint);
        case SQLITE_FLOAT: return Typed(ftFloat);
        case SQLITE_BLOB: return Typed(ftBlob);
        // TEXT and NULL first values, and a result with no row, give ftMemo.
        default: return Typed(ftMemo);
    }
}

}  // namespace Morvith::SQLite
