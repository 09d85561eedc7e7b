/*
 * Rewrites :name and :"quoted name" parameter markers in SQL text into SQLite's ?n or PostgreSQL's
 * $n, copying all other text unchanged. TMarkerScanner walks the text once: Step looks at the
 * current character so that string literals, quoted identifiers, comments and, for PostgreSQL,
 * dollar-quoted bodies are copied whole, and markers inside them are left alone. Each distinct
 * name, compared case-insensitively, gets one number by first appearance and is collected in
 * Names. Markers in the database's own syntax are refused with EDBParameterError.
 */
#include "sqlmarkers.h"

#include <quorvel/morvith/errors.h>
#include <quorvel/rtl/sysutils.h>

namespace Morvith {

namespace {

bool IsNameStart(unsigned char C)
{
    // Bytes from 0x80 up count as name characters, so UTF-8 letters may appear in names.
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || C >= 0x80;
}

bool IsNameChar(unsigned char C) { return IsNameStart(C) || (C >= '0' && C <= '9'); }

bool IsDigit(unsigned char C) { return C >= '0' && C <= '9'; }

// Scans one statement text, copying it to FOut with markers replaced.
class TMarkerScanner {
public:
    TMarkerScanner(std::string_view Sql, TSqlFlavor Flavor) : FSql(Sql), FFlavor(Flavor)
    {
        FOut.Sql.reserve(Sql.size() + 16);
    }

    TTranslatedSql Run()
    {
        while (FPos < FSql.size()) Step();
        return std::move(FOut);
    }

private:
    std::string_view FSql;
    TSqlFlavor FFlavor;
    std::size_t FPos = 0;
    TTranslatedSql FOut;

    // Returning 0 past the end lets lookahead read beyond the text without bounds checks.
    unsigned char At(std::size_t I) const { return I < FSql.size() ? static_cast<unsigned char>(FSql[I]) : 0; }
    // '$' counts as a name character here, so "a$b" or "x@y" inside an identifier is not taken as
    // a marker.
    bool PrecededByNameChar() const { return FPos > 0 && (IsNameChar(At(FPos - 1)) || At(FPos - 1) == '$'); }

    // Copies FSql[FPos, End) to the output and moves past it.
    void CopyTo(std::size_t End)
    {
        // Callers may pass a position past the end, such as one after a missing ']'.
        End = std::min(End, FSql.size());
        FOut.Sql.append(FSql.substr(FPos, End - FPos));
        FPos = End;
    }

    void Step()
    {
        const unsigned char C = At(FPos);
        const unsigned char Next = At(FPos + 1);
        // Quotes and comments are checked before markers, so their contents never yield a marker.
        if (C == '\'') return CopyQuoted('\'', IsEscapeString());
        if (C == '"') return CopyQuoted('"', false);
        if (C == '-' && Next == '-') return CopyTo(LineEnd());
        if (C == '/' && Next == '*') return CopyTo(BlockCommentEnd());
        if (C == ':') return Colon();
        if (FFlavor == sfSQLite) {
            if (C == '[') return CopyTo(FindFrom(FPos + 1, ']') + 1);
            if (C == '`') return CopyQuoted('`', false);
            // NativeMarker never returns, so these calls throw instead of falling through to the
            // copy.
            if (C == '?') NativeMarker();
            if ((C == '@' || C == '$') && IsNameChar(Next) && !PrecededByNameChar()) NativeMarker();
        } else if (C == '$' && !PrecededByNameChar()) {
            // "$1" is refused, "$$" or "$tag$" opens a dollar quote, and any other '$' is copied
            // as it is.
            if (IsDigit(Next)) NativeMarker();
            if (std::size_t TagEnd = DollarTagEnd(FPos); TagEnd != std::string_view::npos)
                return CopyDollarQuoted(TagEnd);
        }
        CopyTo(FPos + 1);
    }

    // PostgreSQL E'...' strings take backslash escapes; standard strings do not.
    bool IsEscapeString() const
    {
        if (FFlavor != sfPostgres || FPos == 0) return false;
        const unsigned char Prev = At(FPos - 1);
        if (Prev != 'E' && Prev != 'e') return false;
        // The E must stand alone: in "name'x'" the quote is a standard string.
        return FPos == 1 || !IsNameChar(At(FPos - 2));
    }

    // Copies a literal or quoted identifier; a doubled quote stands for itself. Unterminated text
    // runs to the end and is left for the database to reject.
    void CopyQuoted(char Quote, bool BackslashEscapes)
    {
        std::size_t I = FPos + 1;
        while (I < FSql.size()) {
            if (BackslashEscapes && FSql[I] == '\\') {
                // A backslash skips the next character, so \' does not end the string.
                I += 2;
            } else if (FSql[I] == Quote) {
                // A doubled quote, as in 'it''s', continues the literal.
                if (At(I + 1) == static_cast<unsigned char>(Quote)) {
                    I += 2;
                } else {
                    ++I;
                    break;
                }
            } else {
                ++I;
            }
        }
        CopyTo(I);
    }

    std::size_t FindFrom(std::size_t From, char C) const
    {
        const std::size_t P = FSql.find(C, From);
        return P == std::string_view::npos ? FSql.size() : P;
    }

    std::size_t LineEnd() const { return FindFrom(FPos, '\n'); }

    // PostgreSQL block comments nest; SQLite ones do not.
    std::size_t BlockCommentEnd() const
    {
        int Depth = 0;
        std::size_t I = FPos;
        while (I < FSql.size()) {
            if (At(I) == '/' && At(I + 1) == '*') {
                ++Depth;
                I += 2;
                if (FFlavor == sfSQLite) Depth = 1;
            } else if (At(I) == '*' && At(I + 1) == '/') {
                I += 2;
                if (--Depth == 0) return I;
            } else {
                ++I;
            }
        }
        // An unterminated comment runs to the end of the text.
        return FSql.size();
    }

    // The position after the closing "$" of a dollar-quote tag starting at Start, or npos when
    // Start does not begin one.
    std::size_t DollarTagEnd(std::size_t Start) const
    {
        std::size_t I = Start + 1;
        // "$$" is the empty tag; "$abc$" is a tag, while "$abc " is not.
        if (At(I) == '$') return I + 1;
        if (!IsNameStart(At(I))) return std::string_view::npos;
        while (IsNameChar(At(I))) ++I;
        return At(I) == '$' ? I + 1 : std::string_view::npos;
    }

    void CopyDollarQuoted(std::size_t TagEnd)
    {
        const std::string_view Tag = FSql.substr(FPos, TagEnd - FPos);
        // The body ends at the next occurrence of the same tag; without one it runs to the end.
        const std::size_t Close = FSql.find(Tag, TagEnd);
        CopyTo(Close == std::string_view::npos ? FSql.size() : Close + Tag.size());
    }

    void Colon()
    {
        const unsigned char Next = At(FPos + 1);
        // Both colons are copied together, so the second never starts a marker.
        if (Next == ':') return CopyTo(FPos + 2);  // a cast: x::int
        if (Next == '"') return QuotedMarker();
        if (!IsNameStart(Next)) return CopyTo(FPos + 1);
        std::size_t End = FPos + 1;
        while (IsNameChar(At(End))) ++End;
        const std::string Name(FSql.substr(FPos + 1, End - FPos - 1));
        FPos = End;
        EmitMarker(Name);
    }

    void QuotedMarker()
    {
        std::string Name;
        std::size_t I = FPos + 2;
        for (;;) {
            if (I >= FSql.size())
                throw EDBParameterError("Unterminated quoted parameter name in SQL text at offset " +
                                        std::to_string(FPos));
            if (FSql[I] == '"') {
                // Inside a quoted name a doubled quote stands for one: :"a""b" names a"b.
                if (At(I + 1) != '"') break;
                ++I;
            }
            Name += FSql[I++];
        }
        if (Name.empty())
            throw EDBParameterError("Empty parameter name in SQL text at offset " + std::to_string(FPos));
        FPos = I + 1;
        EmitMarker(Name);
    }

    void EmitMarker(const std::string& Name)
    {
        std::size_t Index = 0;
        while (Index < FOut.Names.size() && !Rtl::SameText(FOut.Names[Index], Name)) ++Index;
        if (Index == FOut.Names.size()) FOut.Names.push_back(Name);
        FOut.Sql += FFlavor == sfSQLite ? '?' : '$';
        FOut.Sql += std::to_string(Index + 1);
        // A quoted name may be followed directly by a digit, which would extend the number.
        if (IsNameChar(At(FPos)) || At(FPos) == '$') FOut.Sql += ' ';
    }

    [[noreturn]] void NativeMarker() const
    {
        // The error quotes the marker with its name characters, such as "@id".
        std::size_t End = FPos + 1;
        while (IsNameChar(At(End))) ++End;
        throw EDBParameterError("Parameter marker '" + std::string(FSql.substr(FPos, End - FPos)) +
                                "' is not supported: write parameters as :name");
    }
};

}  // namespace

TTranslatedSql TranslateParamMarkers(std::string_view Sql, TSqlFlavor Flavor)
{
    // The order of Names is the numbering of the markers, name 1 first.
    return TMarkerScanner(Sql, Flavor).Run();
}

}  // namespace Morvith
