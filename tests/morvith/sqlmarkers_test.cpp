// The :name marker scanner: markers become numbered ones, everything the databases quote or
// comment stays as written.
#include <gtest/gtest.h>

#include <quorvel/morvith/errors.h>

#include "morvith/sqlmarkers.h"

using namespace Morvith;

namespace {

// Names lists the distinct marker names in order of first appearance; a marker's number is its
// index there plus one.
struct TMarkerCase {
    const char* Sql;
    const char* SQLite;    // expected text for SQLite (nullptr: same as PostgreSQL with ?)
    const char* Postgres;  // expected text for PostgreSQL
    std::vector<std::string> Names;
};

// Cases that translate the same way in both dialects.
const TMarkerCase MarkerCases[] = {
    {"select * from t where a = :a and b = :b", "select * from t where a = ?1 and b = ?2",
     "select * from t where a = $1 and b = $2", {"a", "b"}},
    {"where a = :Id or b = :ID or c = :id", "where a = ?1 or b = ?1 or c = ?1", "where a = $1 or b = $1 or c = $1",
     {"Id"}},
    {"values (:\"na me\", :\"x\"\"y\")", "values (?1, ?2)", "values ($1, $2)", {"na me", "x\"y"}},
    {"select ':a', 'it''s :b', :c", "select ':a', 'it''s :b', ?1", "select ':a', 'it''s :b', $1", {"c"}},
    {"select \":a\" from t where x = :x", "select \":a\" from t where x = ?1", "select \":a\" from t where x = $1",
     {"x"}},
    {"select 1 -- :a\n, :b", "select 1 -- :a\n, ?1", "select 1 -- :a\n, $1", {"b"}},
    {"select /* :a */ :b", "select /* :a */ ?1", "select /* :a */ $1", {"b"}},
    {"select x::int, :p::text", "select x::int, ?1::text", "select x::int, $1::text", {"p"}},
    {"select a[1:2], :p", "select a[1:2], ?1", "select a[1:2], $1", {"p"}},
    {"select :\u00e9t\u00e9, :_x1", "select ?1, ?2", "select $1, $2", {"\u00e9t\u00e9", "_x1"}},
    {"select :\"q\"1", "select ?1 1", "select $1 1", {"q"}},
    {"select 'unterminated :a", "select 'unterminated :a", "select 'unterminated :a", {}},
};

// PostgreSQL quoting: $$ and tagged $f$ strings, where $f$ inside a $fx$ string does not close it;
// E'' strings with backslash escapes; nested block comments; and $ inside the identifier a$b.
const TMarkerCase PostgresOnlyCases[] = {
    {"select $$ :a $$, :b", nullptr, "select $$ :a $$, $1", {"b"}},
    {"select $f$ it's :a $f$, $fx$ $f$ :b $fx$, :c", nullptr, "select $f$ it's :a $f$, $fx$ $f$ :b $fx$, $1", {"c"}},
    {"select E'it\\'s :a', :b", nullptr, "select E'it\\'s :a', $1", {"b"}},
    {"select /* outer /* inner */ :a */ :b", nullptr, "select /* outer /* inner */ :a */ $1", {"b"}},
    {"select a$b, :c from t", nullptr, "select a$b, $1 from t", {"c"}},
};

// SQLite quoting: [..] and `..` identifiers, while e'x' is an ordinary string with no backslash
// escapes.
const TMarkerCase SQLiteOnlyCases[] = {
    {"select [:a], `:b`, :c", "select [:a], `:b`, ?1", nullptr, {"c"}},
    {"select e'x', :a", "select e'x', ?1", nullptr, {"a"}},
};

}  // namespace

TEST(SqlMarkers, TranslatesForBothDatabases)
{
    for (const TMarkerCase& C : MarkerCases) {
        SCOPED_TRACE(C.Sql);
        // Each case is translated for both flavors, and the name lists must agree.
        const TTranslatedSql S = TranslateParamMarkers(C.Sql, sfSQLite);
        EXPECT_EQ(S.Sql, C.SQLite);
        EXPECT_EQ(S.Names, C.Names);
        const TTranslatedSql P = TranslateParamMarkers(C.Sql, sfPostgres);
        EXPECT_EQ(P.Sql, C.Postgres);
        EXPECT_EQ(P.Names, C.Names);
    }
}

TEST(SqlMarkers, KnowsEachDialectsQuoting)
{
    for (const TMarkerCase& C : PostgresOnlyCases) {
        SCOPED_TRACE(C.Sql);
        const TTranslatedSql P = TranslateParamMarkers(C.Sql, sfPostgres);
        EXPECT_EQ(P.Sql, C.Postgres);
        EXPECT_EQ(P.Names, C.Names);
    }
    for (const TMarkerCase& C : SQLiteOnlyCases) {
        SCOPED_TRACE(C.Sql);
        const TTranslatedSql S = TranslateParamMarkers(C.Sql, sfSQLite);
        EXPECT_EQ(S.Sql, C.SQLite);
        EXPECT_EQ(S.Names, C.Names);
    }
}

TEST(SqlMarkers, RefusesNativeAndMalformedMarkers)
{
    // Native markers, ?, @x and $x for SQLite and $1 for PostgreSQL, are refused, as are an
    // unclosed quoted name and an empty one.
    const std::pair<const char*, TSqlFlavor> Bad[] = {
        {"select ?", sfSQLite},   {"select @x", sfSQLite},  {"select $x", sfSQLite},
        {"select $1", sfPostgres}, {"select :\"open", sfSQLite}, {"select :\"\"", sfPostgres},
    };
    for (const auto& [Sql, Flavor] : Bad) {
        SCOPED_TRACE(Sql);
        EXPECT_THROW(TranslateParamMarkers(Sql, Flavor), EDBParameterError);
    }
    // Inside literals the same characters are plain text.
    EXPECT_NO_THROW(TranslateParamMarkers("select '?', '$1', \"@x\"", sfSQLite));
    EXPECT_NO_THROW(TranslateParamMarkers("select '$1', $q$ $1 $q$", sfPostgres));
}
