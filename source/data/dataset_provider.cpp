// TDataSet: the provider-support operations with the answers of a dataset that has no SQL, no
// transactions and no keys of its own, and the table-name finder providers use.
#include <quorvel/data/dataset.h>

#include <cctype>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/sysutils.h>

namespace Data {

// The base dataset runs no SQL, so DatabaseErrorFmt always raises here, naming the class and,
// through this, the component's name when it has one; no value is ever returned.
int TDataSet::PSExecuteStatement(const std::string&, TParams*)
{
    DatabaseErrorFmt(SProviderSQLNotSupported, {ClassName()}, this);
}

int TDataSet::PSExecuteStatement(const std::string&, TParams*, std::unique_ptr<TDataSet>&)
{
    DatabaseErrorFmt(SProviderSQLNotSupported, {ClassName()}, this);
}

// A non-null ResultSet must point at a std::unique_ptr<TDataSet>; it is cast back and passed to
// the result-set overload, and a null one goes to the plain overload. In this class both overloads
// raise.
int TDataSet::PSExecuteStatement(const std::string& ASQL, TParams* AParams, void* ResultSet)
{
    if (ResultSet) return PSExecuteStatement(ASQL, AParams, *static_cast<std::unique_ptr<TDataSet>*>(ResultSet));
    return PSExecuteStatement(ASQL, AParams);
}

std::string TDataSet::PSGetCommandText() { return {}; }
TPSCommandType TDataSet::PSGetCommandType() { return ctUnknown; }

// Joins, in field-list order and with ';' and no blanks, the names of the fields whose provider
// flags contain pfInKey. For example, ID (pfInKey), Name and Code (pfInKey) give "ID;Code". The
// result is empty when no field is flagged. FFields must be set before this is called.
std::string TDataSet::PSGetKeyFields()
{
    std::string Result;
    for (TField* Field : *FFields) {
        if (!Field->GetProviderFlags().Contains(pfInKey)) continue;
        if (!Result.empty()) Result += ';';
        Result += Field->GetFieldName();
    }
    return Result;
}

// The base dataset quotes identifiers with a double quote.
std::string TDataSet::PSGetQuoteChar() { return "\""; }
std::string TDataSet::PSGetTableName() { return {}; }
void TDataSet::PSSetCommandText(const std::string&) {}
void TDataSet::PSEndTransaction(bool) {}

void TDataSet::PSExecute()
{
    DatabaseErrorFmt(SProviderExecuteNotSupported, {ClassName()}, this);
}

TIndexDef* TDataSet::PSGetDefaultOrder() { return nullptr; }
TParams* TDataSet::PSGetParams() { return nullptr; }
TIndexDefs* TDataSet::PSGetIndexDefs(TIndexOptions) { return nullptr; }

// The new EUpdateError carries E's text and E's class name. It takes Prev's error code when Prev
// is given and 0 otherwise, with an empty string and 0 in the other two places.
std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(const std::exception& E, const EUpdateError* Prev)
{
    return std::make_unique<EUpdateError>(E.what(), std::string(), 0, Prev ? Prev->GetErrorCode() : 0,
                                          Rtl::ExceptionClassName(E));
}

// These answers describe a dataset with no transaction, no SQL and no key or update logic of its
// own: each returns false or null or does nothing.
bool TDataSet::PSInTransaction() { return false; }
bool TDataSet::PSIsSQLBased() { return false; }
bool TDataSet::PSIsSQLSupported() { return false; }
void TDataSet::PSReset() {}
void TDataSet::PSSetParams(TParams*) {}
void TDataSet::PSStartTransaction() {}
bool TDataSet::PSUpdateRecord(TUpdateKind, TDataSet*) { return false; }

// --- GetTableNameFromSQL -----------------------------------------------------------------------

namespace {

// Hands out the tokens of a SQL text: words (identifiers and keywords, with their quotes
// removed when quoted), single punctuation characters, and nothing for literals and comments.
class TSQLTokenizer {
public:
    explicit TSQLTokenizer(std::string_view Text) : FText(Text) {}

    // A single-quoted string comes back as tkLiteral with an empty Token, so text inside a literal
    // can never match a keyword such as FROM.
    enum TKind { tkEnd, tkWord, tkQuotedWord, tkSymbol, tkLiteral };

    // Each call clears Token, skips blanks and comments, then classifies by the first character. A
    // ' starts a literal that is skipped. ", ` or [ read a quoted word up to the matching close (]
    // for [), with no escaped closers. Word characters read a word, and anything else is a
    // one-character symbol. At the end of the text it returns tkEnd with Token empty.
    TKind Next(std::string& Token)
    {
        Token.clear();
        SkipBlanksAndComments();
        if (FPos >= FText.size()) return tkEnd;
        const char C = FText[FPos];
        if (C == '\'') {
            SkipQuoted('\'');
            return tkLiteral;
        }
        if (C == '"' || C == '`' || C == '[') {
            const char Close = C == '[' ? ']' : C;
            ++FPos;
            while (FPos < FText.size() && FText[FPos] != Close) Token += FText[FPos++];
            // The closing quote is stepped over only when it exists, so an unclosed quoted name
            // takes the rest of the text.
            if (FPos < FText.size()) ++FPos;
            return tkQuotedWord;
        }
        if (IsWordChar(C)) {
            while (FPos < FText.size() && IsWordChar(FText[FPos])) Token += FText[FPos++];
            return tkWord;
        }
        Token = C;
        ++FPos;
        return tkSymbol;
    }

    bool AtChar(char C) const { return FPos < FText.size() && FText[FPos] == C; }

private:
    // Bytes of 0x80 and above count as word characters, so multibyte UTF-8 names stay one word.
    // The unsigned char cast keeps isalnum defined for those bytes.
    static bool IsWordChar(char C)
    {
        const auto U = static_cast<unsigned char>(C);
        return std::isalnum(U) || C == '_' || C == '$' || C == '#' || U >= 0x80;
    }

    void SkipBlanksAndComments()
    {
        for (;;) {
            while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
            if (FText.substr(FPos, 2) == "--") {
                while (FPos < FText.size() && FText[FPos] != '\n') ++FPos;
            } else if (FText.substr(FPos, 2) == "/*") {
                const std::size_t End = FText.find("*/", FPos + 2);
                FPos = End == std::string_view::npos ? FText.size() : End + 2;
            } else {
                return;
            }
        }
    }

    // A doubled quote inside a literal, as in 'it''s', is an escaped quote and does not end it. An
    // unclosed literal consumes the rest of the text.
    void SkipQuoted(char Quote)
    {
        ++FPos;
        while (FPos < FText.size()) {
            if (FText[FPos] == Quote) {
                if (FPos + 1 < FText.size() && FText[FPos + 1] == Quote) {
                    FPos += 2;
                    continue;
                }
                ++FPos;
                return;
            }
            ++FPos;
        }
    }

    std::string_view FText;
    std::size_t FPos = 0;
};

}  // namespace

// Returns the name after the first word token FROM, keeping dotted parts and dropping their
// quotes. For example, select * from dbo.[Order Items] gives "dbo.Order Items". The result is
// empty when there is no FROM, or when FROM is followed by something other than a name, such as
// the "(" of a subquery.
std::string GetTableNameFromSQL(std::string_view SQL)
{
    TSQLTokenizer Tokens(SQL);
    std::string Token;
    TSQLTokenizer::TKind Kind;
    do {
        Kind = Tokens.Next(Token);
    } while (Kind != TSQLTokenizer::tkEnd && !(Kind == TSQLTokenizer::tkWord && Rtl::SameText(Token, "FROM")));
    if (Kind == TSQLTokenizer::tkEnd) return {};
    Kind = Tokens.Next(Token);
    if (Kind != TSQLTokenizer::tkWord && Kind != TSQLTokenizer::tkQuotedWord) return {};
    std::string Result = Token;
    // AtChar looks at the raw character right after the last token, so "a .b" with a blank before
    // the dot stops at "a".
    while (Tokens.AtChar('.')) {
        Tokens.Next(Token);  // the dot
        Kind = Tokens.Next(Token);
        // A dot with no name after it, as in a trailing "s.", is dropped and the name read so far
        // is returned.
        if (Kind != TSQLTokenizer::tkWord && Kind != TSQLTokenizer::tkQuotedWord) break;
        Result += '.' + Token;
    }
    return Result;
}

}  // namespace Data
