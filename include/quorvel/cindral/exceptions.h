// Failures raised by the HTTP layer. Transport failures of the client are EHttpClientException
// (EHttpTimeoutException when the peer went silent for longer than the request's time-out).
#pragma once

#include <quorvel/rtl/exceptions.h>

namespace Cindral {

QUORVEL_DECLARE_EXCEPTION(ECindralException, Rtl::Exception);
QUORVEL_DECLARE_EXCEPTION(EInvalidUri, ECindralException);            // text is not a usable URI
QUORVEL_DECLARE_EXCEPTION(EInvalidHeader, ECindralException);         // header name/value not allowed
QUORVEL_DECLARE_EXCEPTION(EHttpClientException, ECindralException);   // no response could be had
QUORVEL_DECLARE_EXCEPTION(EHttpTimeoutException, EHttpClientException);
QUORVEL_DECLARE_EXCEPTION(EHttpServerException, ECindralException);   // listener or response misuse
QUORVEL_DECLARE_EXCEPTION(EHttpConnectionLost, EHttpServerException); // peer gone while answering

}  // namespace Cindral
