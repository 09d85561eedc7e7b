// HTTP Basic authentication (RFC 7617) on the server side.
#pragma once

#include <functional>
#include <string>

#include <quorvel/cindral/servermodule.h>

namespace Cindral {

// Reads Basic credentials from a request and asks Authenticate whether they are accepted.
class TBasicAuthenticationProvider : public Rtl::TObject {
public:
    std::string ClassName() const override { return "TBasicAuthenticationProvider"; }

    // True when the request's "authorization" header holds well-formed Basic credentials;
    // they are stored in UserName and Password (both cleared otherwise).
    static bool ExtractCredentials(THttpServerContext& Context, std::string& UserName, std::string& Password);
    // Parses an "authorization" header value of the Basic scheme.
    static bool ParseCredentials(const std::string& HeaderValue, std::string& UserName, std::string& Password);

    // True when the request carries Basic credentials and Authenticate accepts them; the
    // credentials are returned either way (empty when there were none).
    bool AuthenticateEx(THttpServerContext& Context, std::string& UserName, std::string& Password);
    bool AuthenticateEx(THttpServerContext& Context);

protected:
    virtual bool Authenticate(const std::string& UserName, const std::string& Password) = 0;
};

// Accepts what a given function accepts. The function is called on server threads.
class TSimpleBasicAuthenticationProvider : public TBasicAuthenticationProvider {
public:
    using TAuthenticateFunc = std::function<bool(const std::string& UserName, const std::string& Password)>;

    explicit TSimpleBasicAuthenticationProvider(TAuthenticateFunc Func) : FFunc(std::move(Func)) {}
    std::string ClassName() const override { return "TSimpleBasicAuthenticationProvider"; }

protected:
    bool Authenticate(const std::string& UserName, const std::string& Password) override;

private:
    TAuthenticateFunc FFunc;
};

}  // namespace Cindral
