// Failures of the remote connection: its own client-side errors, and error statuses of the
// server's answers (with the HTTP status code).
#pragma once

#include <string>

#include <quorvel/rtl/exceptions.h>

namespace Quorvel {

class EQuorvelClientException : public Rtl::Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EQuorvelClientException"; }
};

// An answer with a status of 400 or above.
class EQuorvelRequestException : public EQuorvelClientException {
public:
    EQuorvelRequestException(int AStatusCode, const std::string& AMsg)
        : EQuorvelClientException(AMsg), FStatusCode(AStatusCode) {}
    std::string ClassName() const override { return "EQuorvelRequestException"; }
    int StatusCode() const { return FStatusCode; }

private:
    int FStatusCode;
};

inline constexpr const char* SServerUriNotSpecified = "ServerUri not specified.";
inline constexpr const char* SCouldNotConnect = "Could not connect to Quorvel Server at %s";
inline constexpr const char* SCannotChangeInstanceTimeout = "Cannot change InstanceTimeout during a transaction";
inline constexpr const char* SRequestError = "Quorvel request error: \n%s\n%d";
inline constexpr const char* SAuthenticationFailed = "Authentication failed.";
inline constexpr const char* SInstanceLost = "Database instance lost during transaction.";
inline constexpr const char* SServerSideError = "Server-side error while retrieving data:%s%s";
inline constexpr const char* SPerformTwice = "Internal error. Cannot perform a request twice using the same performer";

}  // namespace Quorvel
