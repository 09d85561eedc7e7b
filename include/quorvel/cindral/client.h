// A synchronous HTTP/1.1 client. Connections to the same host and port are kept alive and
// reused by every THttpClient of the process; a response's body is read from the socket while
// the caller reads its stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <quorvel/cindral/headers.h>
#include <quorvel/rtl/object.h>
#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace Cindral {

// One request to send: URI, method, headers and body.
class THttpRequest : public Rtl::TObject {
public:
    std::string ClassName() const override { return "THttpRequest"; }

    const std::string& Uri() const { return FUri; }
    void SetUri(const std::string& Value) { FUri = Value; }
    const std::string& GetRawMethod() const { return FMethod; }
    void SetRawMethod(const std::string& Value) { FMethod = Value; }
    const Rtl::TBytes& GetContent() const { return FContent; }
    void SetContent(Rtl::TBytes Value) { FContent = std::move(Value); }
    THttpHeaders& GetHeaders() { return FHeaders; }
    const THttpHeaders& GetHeaders() const { return FHeaders; }
    // Milliseconds the client waits for the connection, for sending, and for each piece of
    // the answer before it gives up with EHttpTimeoutException; 0 or less waits forever.
    int GetTimeout() const { return FTimeout; }
    void SetTimeout(int Value) { FTimeout = Value; }

private:
    std::string FUri;
    std::string FMethod = "GET";
    Rtl::TBytes FContent;
    THttpHeaders FHeaders;
    int FTimeout = 60000;
};

// The answer: status and headers at once, the body on demand. The body streams stay the
// response's; its connection goes back to the pool once the body was read to its end.
class THttpResponse : public Rtl::TObject {
public:
    class TImpl;
    explicit THttpResponse(std::unique_ptr<TImpl> Impl);
    ~THttpResponse() override;
    std::string ClassName() const override { return "THttpResponse"; }

    int StatusCode() const;
    const std::string& StatusText() const;
    std::string ContentType() const { return GetHeaders().Get("content-type"); }
    std::string ContentEncoding() const { return GetHeaders().Get("content-encoding"); }
    const THttpHeaders& GetHeaders() const;

    // The body as sent (content coding untouched), read from the socket as the caller reads.
    Rtl::TStream& ContentStream();
    // The body with a "deflate" (zlib) or "gzip" content coding undone on the fly; the same as
    // ContentStream for any other coding. Use one of the two streams, not both.
    Rtl::TStream& DecodedContentStream();
    // What is left of the body (all of it when no stream was read), as sent.
    Rtl::TBytes ContentAsBytes();

private:
    std::unique_ptr<TImpl> FImpl;
};

// Sends requests over http:// and https:// URIs. Cheap to create; holds no connection of its
// own. For https the server's certificate must be valid for the URI's host and chain to a
// trusted certificate: the system's, or those of CAFile when it is set.
class THttpClient : public Rtl::TObject {
public:
    std::string ClassName() const override { return "THttpClient"; }

    std::unique_ptr<THttpRequest> CreateRequest() const { return std::make_unique<THttpRequest>(); }
    // Sends Request and waits for the status and headers of the answer. Raises
    // EHttpClientException when no answer could be had (bad URI, refused, reset, malformed
    // answer) and EHttpTimeoutException after the request's time-out. Any status is an answer.
    std::unique_ptr<THttpResponse> Send(const THttpRequest& Request);

    // Largest response head accepted (status line and fields).
    std::size_t GetMaxHeaderSize() const { return FMaxHeaderSize; }
    void SetMaxHeaderSize(std::size_t Value) { FMaxHeaderSize = Value; }
    // A PEM file of the certificates that https servers' certificates must chain to.
    const std::string& GetCAFile() const { return FCAFile; }
    void SetCAFile(const std::string& Value) { FCAFile = Value; }

private:
    std::size_t FMaxHeaderSize = 64 * 1024;
    std::string FCAFile;
};

}  // namespace Cindral
