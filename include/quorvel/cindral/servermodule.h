// What a request handler sees: the request, the response it fills, and the module base class
// that THttpServer calls for every request under the module's base URI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/cindral/headers.h>
#include <quorvel/cindral/uri.h>
#include <quorvel/rtl/object.h>
#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace Cindral {

namespace Detail {
class IResponseSender;
class TResponseBody;
}  // namespace Detail

enum THttpMethodType { mtAny, mtGet, mtPut, mtPost, mtHead, mtDelete, mtPatch, mtOptions, mtOther };

THttpMethodType MethodTypeOf(const std::string& RawMethod);

// A request as it was received: the body is read whole before the handler runs.
class THttpServerRequest {
public:
    THttpServerRequest() = default;
    THttpServerRequest(std::string RawMethod, TUri Uri, THttpHeaders Headers, Rtl::TBytes Content);

    const TUri& GetUri() const { return FUri; }
    THttpMethodType GetMethodType() const { return FMethodType; }
    const std::string& GetRawMethod() const { return FRawMethod; }
    const Rtl::TBytes& GetContent() const { return FContent; }
    const THttpHeaders& Headers() const { return FHeaders; }
    // The peer's address as "ip:port" ("" when not from a socket).
    const std::string& GetRemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(std::string Value) { FRemoteAddress = std::move(Value); }

private:
    std::string FRawMethod = "GET";
    THttpMethodType FMethodType = mtGet;
    TUri FUri;
    THttpHeaders FHeaders;
    Rtl::TBytes FContent;
    std::string FRemoteAddress;
};

// The answer a handler builds. Status and headers must be set before the body leaves: with
// chunked transfer that is the first flush (at the latest once 64 KiB are pending); without it
// the whole body is kept and sent with its length when the handler returns. Setting a header
// after it left raises EHttpServerException. Writing to a client that went away raises
// EHttpConnectionLost, which ends the handler's work.
class THttpServerResponse {
public:
    // A response not attached to a connection keeps its whole body in memory (GetContentBytes):
    // for running a module without a socket.
    THttpServerResponse();
    // Framework use: a response whose body goes out through Sender.
    explicit THttpServerResponse(Detail::IResponseSender* Sender);
    ~THttpServerResponse();
    THttpServerResponse(const THttpServerResponse&) = delete;
    THttpServerResponse& operator=(const THttpServerResponse&) = delete;

    int GetStatusCode() const { return FStatusCode; }
    void SetStatusCode(int Value);  // 100..999, else EArgumentOutOfRangeException
    std::string GetContentType() const { return FHeaders.Get("content-type"); }
    void SetContentType(const std::string& Value);
    std::string GetContentEncoding() const { return FHeaders.Get("content-encoding"); }
    void SetContentEncoding(const std::string& Value);
    // Informational only: a buffered body is always sent with its real length.
    std::int64_t GetContentLength() const { return FContentLength; }
    void SetContentLength(std::int64_t Value);
    bool GetChunked() const { return FChunked; }
    void SetChunked(bool Value);

    // The body. Write-only; GetPosition and GetSize tell how many bytes were written.
    Rtl::TStream& GetContent();
    // Header fields other than the framing ones (content-length, transfer-encoding,
    // connection), which the server writes itself.
    THttpHeaders& Headers();
    const THttpHeaders& Headers() const { return FHeaders; }

    bool HeadersSent() const;
    // Sends what is pending now (chunked responses only; otherwise nothing happens).
    void Flush();
    // Everything written so far, for a response that is not attached to a connection.
    Rtl::TBytes GetContentBytes() const;

    // Framework use: ends the body (sends it, or its last chunk).
    void Finish();
    // Framework use: forgets status, headers and the unsent body (before the headers left).
    void Reset();

private:
    void CheckNotSent() const;

    int FStatusCode = 200;
    std::int64_t FContentLength = -1;
    bool FChunked = false;
    THttpHeaders FHeaders;
    std::unique_ptr<Detail::TResponseBody> FBody;
};

// One request with its response, handed to the module.
class THttpServerContext {
public:
    THttpServerContext(THttpServerRequest& ARequest, THttpServerResponse& AResponse)
        : FRequest(ARequest), FResponse(AResponse) {}
    THttpServerRequest& Request() { return FRequest; }
    THttpServerResponse& Response() { return FResponse; }

private:
    THttpServerRequest& FRequest;
    THttpServerResponse& FResponse;
};

// A handler mounted at a base URI; shared between the server and the application (hold it by
// std::shared_ptr). ProcessRequest runs on many server threads at once. An exception escaping
// it is answered 500 with its message as "text/plain" when no byte of the body left yet.
class THttpServerModule : public Rtl::TObject {
public:
    // ABaseUri is a path ("/quorvel") or a whole URL whose path is taken.
    explicit THttpServerModule(const std::string& ABaseUri);
    std::string ClassName() const override { return "THttpServerModule"; }

    // The base path without a trailing "/" ("" for the root).
    const std::string& GetBasePath() const { return FBasePath; }
    // True when Path lies at or under the base path.
    bool Serves(const std::string& Path) const;
    // The percent-decoded, non-empty path segments after the base path.
    std::vector<std::string> GetRelativeSegments(const TUri& Uri) const;

    virtual void ProcessRequest(THttpServerContext& Context) = 0;

private:
    std::string FBasePath;
};

}  // namespace Cindral
