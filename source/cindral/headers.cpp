/*
 * Stores HTTP header fields as an ordered list of name/value pairs. Names are checked against the
 * RFC 9110 token set and lowered on insertion, and values containing CR, LF or NUL are rejected.
 * Get, Exists and Remove compare names with TCindralUtils::SameText. Add keeps duplicates, while
 * SetValue replaces all fields of a name with one field at the end of the list.
 */
#include <quorvel/cindral/headers.h>

#include <algorithm>

#include <quorvel/cindral/exceptions.h>
#include <quorvel/cindral/utils.h>

namespace Cindral {

namespace {

// RFC 9110 token characters.
bool IsTokenChar(unsigned char C) {
    if (C >= '0' && C <= '9') return true;
    // OR with 0x20 maps 'A'..'Z' onto 'a'..'z', so one range test covers both cases, and only
    // letters land in that range after the OR.
    if ((C | 0x20) >= 'a' && (C | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(C)) != std::string_view::npos;
}

std::string CheckedName(std::string_view Name) {
    if (Name.empty()) throw EInvalidHeader("Empty HTTP header name");
    std::string Lower(Name);
    for (char& C : Lower) {
        if (!IsTokenChar(static_cast<unsigned char>(C)))
            throw EInvalidHeader("Invalid character in HTTP header name \"" + std::string(Name) + "\"");
        // Lowered in place after the check, so the thrown message shows the name as given.
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
    }
    return Lower;
}

void CheckValue(std::string_view Name, std::string_view Value) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
    if (Value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw EInvalidHeader("Line break or NUL in the value of HTTP header \"" + std::string(Name) + "\"");
}

}  // namespace

std::string THttpHeaders::Get(std::string_view Name) const {
    std::string Result;
    bool Found = false;
    for (const auto& [N, V] : FItems) {
        if (!TCindralUtils::SameText(N, Name)) continue;
        // Fields with the same name are joined with ", " in insertion order. A missing name gives
        // an empty string, the same as a present empty value.
        if (Found) Result += ", ";
        Result += V;
        Found = true;
    }
    return Result;
}

bool THttpHeaders::Exists(std::string_view Name) const {
    return std::any_of(FItems.begin(), FItems.end(),
                       [&](const TItem& I) { return TCindralUtils::SameText(I.first, Name); });
}

void THttpHeaders::SetValue(std::string_view Name, std::string_view Value) {
    std::string Lower = CheckedName(Name);
    CheckValue(Name, Value);
    // Every existing field of the name is removed first, so the new one moves to the end of the
    // list.
    Remove(Lower);
    FItems.emplace_back(std::move(Lower), std::string(Value));
}

void THttpHeaders::Add(std::string_view Name, std::string_view Value) {
    std::string Lower = CheckedName(Name);
    CheckValue(Name, Value);
    FItems.emplace_back(std::move(Lower), std::string(Value));
}

void THttpHeaders::Remove(std::string_view Name) {
    std::erase_if(FItems, [&](const TItem& I) { return TCindralUtils::SameText(I.first, Name); });
}

}  // namespace Cindral
