// Small URL and header helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Cindral {

class TCindralUtils {
public:
    // Base with one more path segment: "http://h/q" + "open" → "http://h/q/open"; Base itself
    // when Segment is empty. Neither part is escaped or checked.
    static std::string CombineUrlFast(const std::string& Base, const std::string& Segment);
    // The value of an "authorization" header for HTTP Basic (RFC 7617): "Basic " followed by
    // base64 of "UserName:Password" (UTF-8).
    static std::string BasicAuthHeaderValue(const std::string& UserName, const std::string& Password);

    static std::string Base64Encode(std::string_view Data);
    // Strict RFC 4648 decoding (padding required); nullopt on any other character.
    static std::optional<std::string> Base64Decode(std::string_view Text);
    // ASCII case-insensitive comparison.
    static bool SameText(std::string_view A, std::string_view B);
};

}  // namespace Cindral
