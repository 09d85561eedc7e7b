// HTTP header fields of a request or a response, looked up without regard to case. Names are
// stored in lower case, the form in which the protocol writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Cindral {

class THttpHeaders {
public:
    using TItem = std::pair<std::string, std::string>;  // lower-case name, value

    // The value of Name, "" when absent.
    std::string Get(std::string_view Name) const;
    bool Exists(std::string_view Name) const;
    // Replaces every field called Name by one with Value. Raises EInvalidHeader for a name that
    // is not an HTTP token or a value holding CR, LF or NUL (which would split the message).
    void SetValue(std::string_view Name, std::string_view Value);
    // Adds a field even when one of that name exists (the reader joins them with ", ").
    void Add(std::string_view Name, std::string_view Value);
    void Remove(std::string_view Name);
    void Clear() { FItems.clear(); }

    std::size_t Count() const { return FItems.size(); }
    const std::vector<TItem>& Items() const { return FItems; }

private:
    std::vector<TItem> FItems;  // in insertion order; few enough that a linear search wins
};

}  // namespace Cindral
