// The syntax tree of a form text and the parser that builds it. Parsing creates no component,
// so malformed text is refused before anything is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Rtl::Forms {

// One property value as written in the text.
struct TFormValue {
    enum TKind { vkString, vkInteger, vkFloat, vkIdent, vkList };
    TKind Kind = vkString;
    std::string Text;                 // vkString: the value; vkIdent: the identifier
    std::int64_t Integer = 0;         // vkInteger
    double Float = 0;                 // vkFloat
    std::vector<std::string> Items;   // vkList: the strings in parentheses
};

struct TFormProperty {
    std::string Name;  // may be dotted ("Lines.Strings")
    TFormValue Value;
    int Line = 0;
};

struct TFormObject {
    std::string Name;  // empty for an unnamed object
    std::string ClassName;
    int Line = 0;
    std::vector<TFormProperty> Properties;
    std::vector<TFormObject> Children;
};

// Parses a whole form text (exactly one outer object, then nothing but blanks). Raises
// EParserError "<what> on line N"; objects nested deeper than MaxFormNesting are refused.
TFormObject ParseForm(const std::string& Text);

}  // namespace Rtl::Forms
