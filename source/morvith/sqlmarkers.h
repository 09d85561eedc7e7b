// Translation of the :name parameter markers that datasets write into the numbered markers of a
// database ("?1" for SQLite, "$1" for PostgreSQL). The scanner knows each dialect's literals,
// quoted identifiers, comments, casts and dollar quotes, so a colon inside any of them stays as
// written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Morvith {

enum TSqlFlavor { sfSQLite, sfPostgres };

struct TTranslatedSql {
    std::string Sql;                 // the text with numbered markers
    std::vector<std::string> Names;  // Names[i] binds marker i + 1; one entry per distinct name
};

// Replaces every :name and :"quoted name" marker by its numbered form. Names are compared without
// regard to ASCII case; each distinct name gets one number, used by all its markers, in order of
// first appearance. A name starts with a letter, "_" or a non-ASCII character and goes on with
// those and digits, so "a[1:2]" keeps its slice.
//
// Raises EDBParameterError for an unterminated quoted marker and for markers of the database's own
// forms ("?", "$1", "@x", ...), which would bind wrongly or not at all next to the translated ones.
TTranslatedSql TranslateParamMarkers(std::string_view Sql, TSqlFlavor Flavor);

}  // namespace Morvith
