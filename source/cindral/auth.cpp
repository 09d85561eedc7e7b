/*
 * Reads HTTP Basic credentials from a request's Authorization header and checks them.
 * AuthenticateEx asks ExtractCredentials, which hands the header to ParseCredentials, and calls
 * the virtual Authenticate only when parsing succeeded; the simple provider answers through its
 * stored function, and false when none is set.
 */
#include <quorvel/cindral/auth.h>

#include <quorvel/cindral/utils.h>

namespace Cindral {

// Returns false for another scheme, a missing blank after the scheme, bad Base64 or no colon. The
// split is at the first colon: a decoded "user:pa:ss" gives UserName "user" and Password "pa:ss".
bool TBasicAuthenticationProvider::ParseCredentials(const std::string& HeaderValue, std::string& UserName,
                                                    std::string& Password) {
    // Cleared first so that a false return never leaves values from an earlier call behind.
    UserName.clear();
    Password.clear();
    std::string_view V(HeaderValue);
    const auto Trim = [](std::string_view S) {
        while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
        while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
        return S;
    };
    V = Trim(V);
    const auto Space = V.find_first_of(" \t");
    // The scheme name is matched without regard to case.
    if (Space == std::string_view::npos || !TCindralUtils::SameText(V.substr(0, Space), "Basic")) return false;
    const auto Decoded = TCindralUtils::Base64Decode(Trim(V.substr(Space + 1)));
    if (!Decoded) return false;
    const auto Colon = Decoded->find(':');
    if (Colon == std::string::npos) return false;
    UserName = Decoded->substr(0, Colon);
    Password = Decoded->substr(Colon + 1);
    return true;
}

bool TBasicAuthenticationProvider::ExtractCredentials(THttpServerContext& Context, std::string& UserName,
                                                      std::string& Password) {
    return ParseCredentials(Context.Request().Headers().Get("authorization"), UserName, Password);
}

bool TBasicAuthenticationProvider::AuthenticateEx(THttpServerContext& Context, std::string& UserName,
                                                  std::string& Password) {
    return ExtractCredentials(Context, UserName, Password) && Authenticate(UserName, Password);
}

bool TBasicAuthenticationProvider::AuthenticateEx(THttpServerContext& Context) {
    std::string UserName;
    std::string Password;
    return AuthenticateEx(Context, UserName, Password);
}

bool TSimpleBasicAuthenticationProvider::Authenticate(const std::string& UserName, const std::string& Password) {
    return FFunc && FFunc(UserName, Password);
}

}  // namespace Cindral
