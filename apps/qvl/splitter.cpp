#include "splitter.h"

#include <cctype>

namespace Qvl {

namespace {

bool IsBlank(char C) { return std::isspace(static_cast<unsigned char>(C)) != 0; }

std::string Trim(const std::string& S) {
    std::size_t B = 0, E = S.size();
    while (B < E && IsBlank(S[B])) ++B;
    while (E > B && IsBlank(S[E - 1])) --E;
    return S.substr(B, E - B);
}

bool IsTagChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || (C & 0x80); }

// At Text[At] == '$': the length of a dollar-quote opener "$tag$" or "$$", 0 when there is none.
// A '$' that continues an identifier or follows a digit is no opener (PostgreSQL's rule: $1 is a
// parameter, a$b$ an identifier).
std::size_t DollarTag(const std::string& Text, std::size_t At) {
    if (At > 0 && (IsTagChar(Text[At - 1]) || Text[At - 1] == '$')) return 0;
    std::size_t I = At + 1;
    if (I < Text.size() && std::isdigit(static_cast<unsigned char>(Text[I]))) return 0;
    while (I < Text.size() && IsTagChar(Text[I])) ++I;
    return I < Text.size() && Text[I] == '$' ? I - At + 1 : 0;
}

// Scans one lexical element that starts at At and may hide a ';'; returns the position just after
// it (Text.size() when it is not closed). Sets Meaningful when the element is more than a comment.
std::size_t SkipElement(const std::string& Text, std::size_t At, bool& Meaningful) {
    const char C = Text[At];
    const std::size_t N = Text.size();
    if (C == '-' && At + 1 < N && Text[At + 1] == '-') {
        std::size_t End = Text.find('\n', At);
        return End == std::string::npos ? N : End + 1;
    }
    if (C == '/' && At + 1 < N && Text[At + 1] == '*') {
        int Depth = 1;
        std::size_t I = At + 2;
        while (I < N && Depth > 0) {
            if (Text[I] == '/' && I + 1 < N && Text[I + 1] == '*') { ++Depth; I += 2; }
            else if (Text[I] == '*' && I + 1 < N && Text[I + 1] == '/') { --Depth; I += 2; }
            else ++I;
        }
        return I;
    }
    Meaningful = true;
    if (C == '\'' || C == '"' || C == '`' || C == '[') {
        const char Close = C == '[' ? ']' : C;
        // PostgreSQL's E'...' strings escape a quote with a backslash as well.
        const bool Escapes = C == '\'' && At > 0 && (Text[At - 1] == 'E' || Text[At - 1] == 'e') &&
                             (At == 1 || !IsTagChar(Text[At - 2]));
        std::size_t I = At + 1;
        while (I < N) {
            if (Escapes && Text[I] == '\\') { I += 2; continue; }
            if (Text[I] == Close) {
                // A doubled quote stands for one quote character inside the literal.
                if (Close != ']' && I + 1 < N && Text[I + 1] == Close) { I += 2; continue; }
                return I + 1;
            }
            ++I;
        }
        return N;
    }
    if (C == '$') {
        if (std::size_t Len = DollarTag(Text, At)) {
            const std::string Tag = Text.substr(At, Len);
            std::size_t End = Text.find(Tag, At + Len);
            return End == std::string::npos ? N : End + Len;
        }
    }
    return At + 1;
}

}  // namespace

TSplitResult SplitStatements(const std::string& Text) {
    TSplitResult R;
    std::size_t Start = 0;
    bool Meaningful = false;
    for (std::size_t I = 0; I < Text.size();) {
        if (Text[I] == ';') {
            if (Meaningful) R.Statements.push_back(Trim(Text.substr(Start, I - Start)));
            Start = ++I;
            Meaningful = false;
            continue;
        }
        if (IsBlank(Text[I])) { ++I; continue; }
        I = SkipElement(Text, I, Meaningful);
    }
    R.Rest = Text.substr(Start);
    R.RestIsBlank = !Meaningful;
    return R;
}

std::vector<TWord> StatementWords(const std::string& Statement) {
    std::vector<TWord> Words;
    int Depth = 0;
    for (std::size_t I = 0; I < Statement.size();) {
        const char C = Statement[I];
        if (C == '(') { ++Depth; ++I; continue; }
        if (C == ')') { Depth = Depth > 0 ? Depth - 1 : 0; ++I; continue; }
        if (std::isalpha(static_cast<unsigned char>(C)) || C == '_') {
            std::size_t End = I;
            while (End < Statement.size() && (IsTagChar(Statement[End]) || Statement[End] == '$')) ++End;
            // E'...' is a string, not the word E.
            if (End == I + 1 && End < Statement.size() && Statement[End] == '\'' && (C == 'E' || C == 'e')) {
                I = End;
                bool Meaningful = false;
                I = SkipElement(Statement, I, Meaningful);
                continue;
            }
            TWord W{Statement.substr(I, End - I), Depth};
            for (char& Ch : W.Text) Ch = static_cast<char>(std::toupper(static_cast<unsigned char>(Ch)));
            Words.push_back(std::move(W));
            I = End;
            continue;
        }
        if (IsBlank(C) || std::isdigit(static_cast<unsigned char>(C)) || (C & 0x80)) { ++I; continue; }
        bool Meaningful = false;
        I = SkipElement(Statement, I, Meaningful);
    }
    return Words;
}

}  // namespace Qvl
