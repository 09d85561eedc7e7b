// Splits SQL text into statements at semicolons that stand outside quotes and comments.
#pragma once

#include <string>
#include <vector>

namespace Qvl {

struct TSplitResult {
    std::vector<std::string> Statements;  // complete statements, trimmed, without their ';'
    std::string Rest;                     // text after the last ';' (an unfinished statement)
    bool RestIsBlank = true;              // Rest holds nothing but white space and comments
};

// Recognises '...' (with '' inside), E'...' with backslash escapes, "...", `...` and [...]
// identifiers, -- and /* */ comments (nested, as PostgreSQL allows) and $tag$...$tag$ quotes.
// Statements that hold nothing but white space and comments are dropped. A body of BEGIN ... END,
// as in a SQLite trigger, is not recognised: its inner semicolons split it.
TSplitResult SplitStatements(const std::string& Text);

// A bare word of a statement (keyword or unquoted identifier), upper-cased, with the depth of
// parentheses it stands at.
struct TWord {
    std::string Text;
    int Depth = 0;
};

// The bare words of Statement outside quotes and comments, in order.
std::vector<TWord> StatementWords(const std::string& Statement);

}  // namespace Qvl
