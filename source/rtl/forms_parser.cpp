/*
 * Reads form text into a tree of TFormObject values, each an "object [Name:] Class" block of "Name
 * = value" properties and nested objects closed by "end". TLexer turns the text into tokens and
 * counts lines; TParser keeps one token of lookahead in FCur and descends recursively, one level
 * per nested object. Every error throws EParserError naming the line. ParseForm requires exactly
 * one root object followed by end of text.
 */
#include "rtl/forms_parser.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/forms.h>
#include <quorvel/rtl/sysutils.h>

namespace Rtl::Forms {

namespace {

[[noreturn]] void Error(const std::string& What, int Line)
{
    throw EParserError(What + " on line " + std::to_string(Line));
}

bool IsIdentStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsIdentChar(char C) { return IsIdentStart(C) || IsDigit(C); }
bool IsHexDigit(char C) { return IsDigit(C) || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'); }

// Encodes one code point in one to four UTF-8 bytes; callers keep it at most 0x10FFFF and outside
// the surrogate range. Example: 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& S, std::uint32_t Code)
{
    if (Code < 0x80) {
        S += static_cast<char>(Code);
    } else if (Code < 0x800) {
        S += static_cast<char>(0xC0 | (Code >> 6));
        S += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        S += static_cast<char>(0xE0 | (Code >> 12));
        S += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        S += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        S += static_cast<char>(0xF0 | (Code >> 18));
        S += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        S += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        S += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

enum TTokenKind { tkEOF, tkIdent, tkString, tkInteger, tkFloat, tkSymbol };

// Integer, Float and Symbol are meaningful only for their kinds; Line is where the token starts.
struct TToken {
    TTokenKind Kind = tkEOF;
    std::string Text;  // tkIdent, tkString
    std::int64_t Integer = 0;
    double Float = 0;
    char Symbol = 0;
    int Line = 1;
};

// Splits form text into tokens. A string token joins adjacent quoted parts and #char codes.
class TLexer {
public:
    // Keeps a reference to Text, which must outlive the lexer.
    explicit TLexer(const std::string& Text) : FText(Text) {}

    TToken Next()
    {
        SkipBlanks();
        TToken T;
        T.Line = FLine;
        if (AtEnd()) return T;
        char C = Peek();
        if (IsIdentStart(C)) return Ident(T);
        // '-' and '$' start numbers too, so negative and hex values are single tokens.
        if (IsDigit(C) || C == '-' || C == '$') return Number(T);
        if (C == '\'' || C == '#') return String(T);
        if (std::string_view("=:()+[]{}<>,").find(C) != std::string_view::npos) {
            ++FPos;
            T.Kind = tkSymbol;
            T.Symbol = C;
            return T;
        }
        Error("Invalid character " + Format("$%02X", static_cast<unsigned char>(C)), FLine);
    }

private:
    bool AtEnd() const { return FPos >= FText.size(); }
    char Peek(std::size_t Ahead = 0) const
    {
        return FPos + Ahead < FText.size() ? FText[FPos + Ahead] : '\0';
    }

    // Only newlines advance FLine; a carriage return is skipped, so CRLF counts as one line.
    void SkipBlanks()
    {
        while (!AtEnd()) {
            char C = Peek();
            if (C == '\n')
                ++FLine;
            else if (C != ' ' && C != '\t' && C != '\r')
                break;
            ++FPos;
        }
    }

    TToken Ident(TToken& T)
    {
        std::size_t Start = FPos;
        for (;;) {
            while (IsIdentChar(Peek())) ++FPos;
            // A dot joins only when an identifier start follows, so Font.Style is one token while
            // a dot before a digit ends it.
            if (Peek() == '.' && IsIdentStart(Peek(1)))
                ++FPos;
            else
                break;
        }
        T.Kind = tkIdent;
        T.Text = FText.substr(Start, FPos - Start);
        return T;
    }

    TToken Number(TToken& T)
    {
        bool Negative = Peek() == '-';
        if (Negative) {
            ++FPos;
            // -INF gives negative infinity; INF with no sign starts an identifier and is read as
            // one.
            if (MatchWord("INF")) {
                T.Kind = tkFloat;
                T.Float = -std::numeric_limits<double>::infinity();
                return T;
            }
        }
        if (Peek() == '$') return HexNumber(T, Negative);
        std::size_t Start = FPos;
        while (IsDigit(Peek())) ++FPos;
        if (FPos == Start) Error("Invalid number", FLine);
        bool IsFloat = false;
        if (Peek() == '.' && IsDigit(Peek(1))) {
            IsFloat = true;
            ++FPos;
            while (IsDigit(Peek())) ++FPos;
        }
        // An exponent with no digits is undone, and the letter left behind fails the check below,
        // so 1e, 12abc and 1.x are invalid numbers while 1.5e-3 is a float.
        if (Peek() == 'e' || Peek() == 'E') {
            std::size_t Save = FPos++;
            if (Peek() == '+' || Peek() == '-') ++FPos;
            if (!IsDigit(Peek())) {
                FPos = Save;
            } else {
                IsFloat = true;
                while (IsDigit(Peek())) ++FPos;
            }
        }
        if (IsIdentChar(Peek()) || Peek() == '.') Error("Invalid number", FLine);
        // from_chars takes the sign itself; start one back when there is one.
        const char* First = FText.data() + Start - (Negative ? 1 : 0);
        const char* Last = FText.data() + FPos;
        if (IsFloat) {
            auto [Ptr, Ec] = std::from_chars(First, Last, T.Float);
            if (Ec != std::errc() || Ptr != Last) Error("Invalid floating point number", FLine);
            T.Kind = tkFloat;
        } else {
            auto [Ptr, Ec] = std::from_chars(First, Last, T.Integer);
            // Values beyond int64 make from_chars report out of range.
            if (Ec != std::errc() || Ptr != Last) Error("Integer out of range", FLine);
            T.Kind = tkInteger;
        }
        return T;
    }

    // Example: $FF gives 255 and -$10 gives -16. The magnitude must fit int64, so the most
    // negative int64 cannot be written in hex.
    TToken HexNumber(TToken& T, bool Negative)
    {
        ++FPos;  // '$'
        std::size_t Start = FPos;
        while (IsHexDigit(Peek())) ++FPos;
        if (FPos == Start || IsIdentChar(Peek())) Error("Invalid number", FLine);
        std::uint64_t Value = 0;
        auto [Ptr, Ec] = std::from_chars(FText.data() + Start, FText.data() + FPos, Value, 16);
        if (Ec != std::errc() || Value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            Error("Integer out of range", FLine);
        T.Kind = tkInteger;
        T.Integer = Negative ? -static_cast<std::int64_t>(Value) : static_cast<std::int64_t>(Value);
        return T;
    }

    bool MatchWord(std::string_view Word)
    {
        // The word must not run on into identifier characters, so -INFINITY does not match and
        // then fails as an invalid number.
        if (FText.size() - FPos < Word.size() || !SameText(std::string_view(FText).substr(FPos, Word.size()), Word) ||
            IsIdentChar(Peek(Word.size())))
            return false;
        FPos += Word.size();
        return true;
    }

    // Parts must touch: 'It''s'#33 is one token reading It's!, but a blank between parts ends the
    // token.
    TToken String(TToken& T)
    {
        T.Kind = tkString;
        while (Peek() == '\'' || Peek() == '#') {
            if (Peek() == '\'')
                QuotedPart(T.Text);
            else
                CharCode(T.Text);
        }
        return T;
    }

    // A doubled quote is a literal quote; a string cannot run past the end of its line.
    void QuotedPart(std::string& Out)
    {
        ++FPos;
        for (;;) {
            if (AtEnd() || Peek() == '\n' || Peek() == '\r') Error("Unterminated string", FLine);
            char C = FText[FPos++];
            if (C != '\'') {
                Out += C;
            } else if (Peek() == '\'') {
                Out += '\'';
                ++FPos;
            } else {
                return;
            }
        }
    }

    // #65 is decimal and #$41 hex. The check on every digit keeps Code from overflowing; no digits
    // or a surrogate code is an error.
    void CharCode(std::string& Out)
    {
        ++FPos;  // '#'
        bool Hex = Peek() == '$';
        if (Hex) ++FPos;
        std::uint32_t Code = 0;
        std::size_t Start = FPos;
        while (Hex ? IsHexDigit(Peek()) : IsDigit(Peek())) {
            char C = FText[FPos++];
            std::uint32_t Digit = IsDigit(C) ? C - '0' : (C | 0x20) - 'a' + 10;
            Code = Code * (Hex ? 16 : 10) + Digit;
            if (Code > 0x10FFFF) Error("Invalid character code", FLine);
        }
        if (FPos == Start || (Code >= 0xD800 && Code <= 0xDFFF)) Error("Invalid character code", FLine);
        AppendUtf8(Out, Code);
    }

    const std::string& FText;
    std::size_t FPos = 0;
    int FLine = 1;
};

// Recursive descent over the tokens; recursion only for nested objects, capped.
class TParser {
public:
    // Primes FCur with the first token.
    explicit TParser(const std::string& Text) : FLexer(Text) { Advance(); }

    TFormObject ParseRoot()
    {
        TFormObject Root = ParseObject(1);
        if (FCur.Kind != tkEOF) Error("End of text expected", FCur.Line);
        return Root;
    }

private:
    void Advance() { FCur = FLexer.Next(); }
    bool IsKeyword(const char* Word) const { return FCur.Kind == tkIdent && SameText(FCur.Text, Word); }
    bool IsSymbol(char C) const { return FCur.Kind == tkSymbol && FCur.Symbol == C; }

    // Object names and class names may not be dotted, unlike property names.
    std::string PlainIdent()
    {
        if (FCur.Kind != tkIdent || FCur.Text.find('.') != std::string::npos) Error("Identifier expected", FCur.Line);
        std::string S = FCur.Text;
        Advance();
        return S;
    }

    TFormObject ParseObject(int Depth)
    {
        // Depth starts at 1 for the root, so MaxFormNesting bounds both nesting and recursion.
        if (Depth > MaxFormNesting) Error("Objects nested too deeply", FCur.Line);
        if (!IsKeyword("object")) Error("'object' expected", FCur.Line);
        TFormObject Obj;
        Obj.Line = FCur.Line;
        Advance();
        std::string First = PlainIdent();
        // A colon after the first identifier makes it the name; otherwise the object is unnamed
        // and the identifier is its class.
        if (IsSymbol(':')) {
            Advance();
            Obj.Name = First;
            Obj.ClassName = PlainIdent();
        } else {
            Obj.ClassName = First;
        }
        for (;;) {
            if (IsKeyword("end")) {
                Advance();
                return Obj;
            }
            if (IsKeyword("object")) {
                Obj.Children.push_back(ParseObject(Depth + 1));
            } else if (FCur.Kind == tkIdent) {
                // Any identifier but object and end starts a property, and its name may be dotted.
                Obj.Properties.push_back(ParseProperty());
            } else if (FCur.Kind == tkEOF) {
                Error("'end' expected", FCur.Line);
            } else {
                Error("Identifier expected", FCur.Line);
            }
        }
    }

    TFormProperty ParseProperty()
    {
        TFormProperty P;
        P.Name = FCur.Text;
        P.Line = FCur.Line;
        Advance();
        if (!IsSymbol('=')) Error("'=' expected", FCur.Line);
        Advance();
        P.Value = ParseValue();
        return P;
    }

    TFormValue ParseValue()
    {
        TFormValue V;
        // Strings return at once because StringExpression has already advanced past them; the
        // other scalar cases fall out to the single Advance below. Identifiers such as True stay
        // unparsed text.
        switch (FCur.Kind) {
        case tkString:
            V.Kind = TFormValue::vkString;
            V.Text = StringExpression();
            return V;
        case tkInteger:
            V.Kind = TFormValue::vkInteger;
            V.Integer = FCur.Integer;
            break;
        case tkFloat:
            V.Kind = TFormValue::vkFloat;
            V.Float = FCur.Float;
            break;
        case tkIdent:
            V.Kind = TFormValue::vkIdent;
            V.Text = FCur.Text;
            break;
        case tkSymbol:
            if (FCur.Symbol == '(') return StringList();
            // '[', '{' and '<' get their own unsupported message; any other symbol is simply
            // invalid.
            if (std::string_view("[{<").find(FCur.Symbol) != std::string_view::npos)
                Error("Unsupported property value", FCur.Line);
            Error("Invalid property value", FCur.Line);
        case tkEOF:
            Error("Invalid property value", FCur.Line);
        }
        Advance();
        return V;
    }

    // Adjacent parts are already joined by the lexer; '+' joins strings across lines.
    std::string StringExpression()
    {
        // Example: 'ab' + 'cd' gives abcd; a '+' must be followed by another string.
        std::string S = FCur.Text;
        Advance();
        while (IsSymbol('+')) {
            Advance();
            if (FCur.Kind != tkString) Error("String expected", FCur.Line);
            S += FCur.Text;
            Advance();
        }
        return S;
    }

    // Items follow one another with no separator, so ('a' 'b') holds two items and a comma is an
    // error; () gives an empty list.
    TFormValue StringList()
    {
        TFormValue V;
        V.Kind = TFormValue::vkList;
        Advance();  // '('
        while (!IsSymbol(')')) {
            if (FCur.Kind == tkEOF) Error("')' expected", FCur.Line);
            if (FCur.Kind != tkString) Error("String expected", FCur.Line);
            V.Items.push_back(StringExpression());
        }
        Advance();
        return V;
    }

    TLexer FLexer;
    TToken FCur;
};

}  // namespace

TFormObject ParseForm(const std::string& Text)
{
    // Text is read only during this call, since the lexer's reference does not outlive the parser.
    return TParser(Text).ParseRoot();
}

}  // namespace Rtl::Forms
