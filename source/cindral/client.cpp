/*
 * Sends HTTP/1.1 requests over pooled connections with Boost.Beast and returns a response whose
 * body is read on demand. Send builds the message and takes an idle connection with the same key,
 * or opens one. It writes the request and reads the head, going again once on a fresh connection
 * when a reused one closed without answering. THttpResponse::TImpl then owns the connection and
 * the parser. ReadBody pulls body bytes into the caller's buffer, and once the body is complete
 * the connection returns to the idle pool when keep-alive allows; otherwise it is closed.
 */
#include <quorvel/cindral/client.h>

#include <limits>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <quorvel/cindral/exceptions.h>
#include <quorvel/cindral/uri.h>
#include <quorvel/cindral/utils.h>

#include "client_connection.h"
#include "fdstream.h"
#include "inflate_stream.h"
#include "tls.h"

namespace Cindral {

namespace http = boost::beast::http;
using boost::system::error_code;
using Detail::TClientConnection;
using Detail::TFdStream;

namespace {

using TParser = http::response_parser<http::buffer_body>;

std::string_view View(boost::beast::string_view S) { return {S.data(), S.size()}; }

// Fields that BuildMessage sets itself: Host is set once from the URI or the request's own value,
// and the framing follows the body size, so copying these would send them twice.
bool IsFramingField(const std::string& Name) {
    return Name == "content-length" || Name == "transfer-encoding" || Name == "host";
}

// A failure of one attempt; Retry says whether the request may go again on a new connection.
struct TAttemptFailure {
    std::string Message;
    // Chooses EHttpTimeoutException over EHttpClientException in Send.
    bool TimedOut;
    // Set only by ReadHead, for a reused connection that closed before any byte of answer.
    bool Retry;
};

}  // namespace

// ---- the response and its body

class THttpResponse::TImpl {
public:
    // Status, reason and headers are copied from the parsed head. FinishIfDone covers responses
    // whose parser is already done (HEAD, or Content-Length 0), so their connection is released at
    // once.
    TImpl(std::unique_ptr<TClientConnection> Connection, std::unique_ptr<TParser> Parser, int Timeout,
          std::string Uri)
        : FConnection(std::move(Connection)), FParser(std::move(Parser)), FTimeout(Timeout), FUri(std::move(Uri)) {
        const auto& Msg = FParser->get();
        FStatus = static_cast<int>(Msg.result_int());
        FStatusText = std::string(View(Msg.reason()));
        for (const auto& Field : Msg) {
            try {
                FHeaders.Add(View(Field.name_string()), View(Field.value()));
            } catch (const EInvalidHeader&) {
                // A field we could not store would be one we could not send either: leave it out.
            }
        }
        FinishIfDone();
    }

    // A short unread rest of the body is read and dropped so that the connection can serve
    // again; a long one (or a slow server) closes the connection instead.
    ~TImpl() {
        if (!FConnection) return;
        try {
            // The drain waits at most 500 ms per read, or the request's timeout when that is
            // shorter.
            FTimeout = FTimeout > 0 ? std::min(FTimeout, DrainTimeout) : DrainTimeout;
            char Sink[4096];
            std::size_t Drained = 0;
            while (FConnection && Drained <= DrainLimit) Drained += static_cast<std::size_t>(ReadBody(Sink, sizeof Sink));
        } catch (...) {
            // The connection is dropped; nothing else depends on it.
        }
    }

    // Points the buffer_body at the caller's buffer and lets the parser fill it. Returns 0 once
    // FConnection is null (body complete, or broken by an earlier error). Read errors drop the
    // connection before throwing.
    std::int64_t ReadBody(void* Buffer, std::size_t Count) {
        if (!FConnection || Count == 0) return 0;
        auto& Body = FParser->get().body();
        Body.data = Buffer;
        Body.size = Count;
        TFdStream In = FConnection->Stream(FTimeout);
        while (!FParser->is_done()) {
            error_code Ec;
            http::read_some(In, FConnection->Buffer(), *FParser, Ec);
            // Beast reports need_buffer when the caller's buffer is full.
            if (Ec == http::error::need_buffer) break;
            if (Ec) {
                FConnection.reset();
                if (In.TimedOut())
                    throw EHttpTimeoutException("The response body from " + FUri + " stopped for " +
                                                std::to_string(FTimeout) + " ms");
                throw EHttpClientException("The response body from " + FUri + " broke off: " + Ec.message());
            }
            // Returns as soon as some bytes arrived rather than waiting until Count bytes are
            // there.
            if (Body.size < Count) break;
        }
        const std::size_t Got = Count - Body.size;
        // Cleared so that the parser keeps no pointer to the caller's buffer after this call.
        Body.data = nullptr;
        Body.size = 0;
        FRead += static_cast<std::int64_t>(Got);
        FinishIfDone();
        return static_cast<std::int64_t>(Got);
    }

    Rtl::TBytes ReadAll() {
        Rtl::TBytes Out;
        const auto Length = ContentLength();
        // With an announced length of up to 64 MiB, only what is still unread is sized.
        // Content-Length 10000 with 4000 bytes already read through ContentStream gives 6000
        // bytes; a body that ends early is trimmed to Done.
        if (Length && *Length <= MaxExactRead) {
            // The usual case: one read into storage of the announced size, nothing zeroed twice.
            Out.resize(static_cast<std::size_t>(*Length) - std::min<std::size_t>(FRead, *Length));
            std::size_t Done = 0;
            while (Done < Out.size()) {
                const auto N = ReadBody(Out.data() + Done, Out.size() - Done);
                if (N == 0) break;
                Done += static_cast<std::size_t>(N);
            }
            Out.resize(Done);
            return Out;
        }
        // Chunked, close-delimited or oversized bodies grow in 16 KiB pieces until ReadBody
        // returns 0.
        std::uint8_t Piece[16 * 1024];
        for (;;) {
            const auto N = ReadBody(Piece, sizeof Piece);
            if (N == 0) return Out;
            Out.insert(Out.end(), Piece, Piece + N);
        }
    }

    // Empty for chunked or close-delimited bodies.
    std::optional<std::uint64_t> ContentLength() const {
        const auto Length = FParser->content_length();
        return Length ? std::optional<std::uint64_t>(*Length) : std::nullopt;
    }

    int FStatus = 0;
    std::string FStatusText;
    THttpHeaders FHeaders;
    std::int64_t FRead = 0;
    std::unique_ptr<Rtl::TStream> FRawStream;
    std::unique_ptr<Rtl::TStream> FDecodedStream;

private:
    void FinishIfDone() {
        if (!FConnection || !FParser->is_done()) return;
        // A connection is pooled only when keep-alive holds and the body was not delimited by the
        // server closing. Otherwise the reset below closes it; after ReleaseIdle it is already
        // empty.
        if (FParser->get().keep_alive() && !FParser->need_eof())
            Detail::ReleaseIdle(std::move(FConnection));
        FConnection.reset();
    }

    // 64 << 20 is 67108864 bytes.
    static constexpr std::uint64_t MaxExactRead = 64 << 20;  // larger announced lengths are not trusted
    static constexpr int DrainTimeout = 500;              // ms
    static constexpr std::size_t DrainLimit = 64 * 1024;  // bytes

    std::unique_ptr<TClientConnection> FConnection;  // null once the body is complete or broken
    std::unique_ptr<TParser> FParser;
    int FTimeout;
    std::string FUri;
};

namespace {

// The body as it arrives from the socket.
class TBodyStream : public Rtl::TStream {
public:
    // Holds a reference to TImpl, which owns this stream through FRawStream.
    explicit TBodyStream(THttpResponse::TImpl& Impl) : FImpl(Impl) {}
    std::string ClassName() const override { return "THttpResponseStream"; }
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        return Count <= 0 ? 0 : FImpl.ReadBody(Buffer, static_cast<std::size_t>(Count));
    }
    std::int64_t Write(const void*, std::int64_t) override {
        throw Rtl::EStreamError("A response body cannot be written");
    }
    std::int64_t Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) override {
        // Only asking the position is supported; it is the count of body bytes read so far.
        if (Offset == 0 && Origin == Rtl::soCurrent) return FImpl.FRead;
        throw Rtl::EStreamError("A response body cannot seek");
    }
    std::int64_t GetSize() override {
        // The announced length of the whole body, not of what remains.
        if (const auto Length = FImpl.ContentLength()) return static_cast<std::int64_t>(*Length);
        throw Rtl::EStreamError("The size of a chunked response body is not known in advance");
    }

private:
    THttpResponse::TImpl& FImpl;
};

}  // namespace

THttpResponse::THttpResponse(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}
THttpResponse::~THttpResponse() = default;

int THttpResponse::StatusCode() const { return FImpl->FStatus; }
const std::string& THttpResponse::StatusText() const { return FImpl->FStatusText; }
const THttpHeaders& THttpResponse::GetHeaders() const { return FImpl->FHeaders; }

// Built once and reused. ContentAsBytes reads the same body, so reading through either advances
// both.
Rtl::TStream& THttpResponse::ContentStream() {
    if (!FImpl->FRawStream) FImpl->FRawStream = std::make_unique<TBodyStream>(*FImpl);
    return *FImpl->FRawStream;
}

// Inflates only for a Content-Encoding of deflate or gzip in any case; any other coding yields the
// raw stream. The inflate stream reads through ContentStream.
Rtl::TStream& THttpResponse::DecodedContentStream() {
    const std::string Coding = ContentEncoding();
    if (!TCindralUtils::SameText(Coding, "deflate") && !TCindralUtils::SameText(Coding, "gzip"))
        return ContentStream();
    if (!FImpl->FDecodedStream) FImpl->FDecodedStream = std::make_unique<Detail::TInflateStream>(ContentStream());
    return *FImpl->FDecodedStream;
}

Rtl::TBytes THttpResponse::ContentAsBytes() { return FImpl->ReadAll(); }

// ---- sending

namespace {

// Known verbs are set by enum and others by their text. The body borrows Request's content without
// copying, so Request must outlive the serialization; the const_cast only satisfies buffer_body's
// pointer type.
http::request<http::buffer_body> BuildMessage(const THttpRequest& Request, const TUri& Uri) {
    http::request<http::buffer_body> Msg;
    const http::verb Verb = http::string_to_verb(Request.GetRawMethod());
    if (Verb == http::verb::unknown)
        Msg.method_string(Request.GetRawMethod());
    else
        Msg.method(Verb);
    Msg.target(Uri.PathAndQuery());
    Msg.version(11);
    // An IPv6 literal is bracketed. The port is added only when it is not the scheme's default:
    // http on 8080 gives "host:8080", https on 443 gives "host".
    std::string Host = Uri.GetHost().find(':') != std::string::npos ? '[' + Uri.GetHost() + ']' : Uri.GetHost();
    if (Uri.GetPort() != (Uri.GetScheme() == "https" ? 443 : 80)) Host += ':' + std::to_string(Uri.GetPort());
    Msg.set(http::field::host, Request.GetHeaders().Exists("host") ? Request.GetHeaders().Get("host") : Host);
    for (const auto& [Name, Value] : Request.GetHeaders().Items())
        if (!IsFramingField(Name)) Msg.insert(Name, Value);
    const auto& Content = Request.GetContent();
    // A request with a method other than GET or HEAD always gets a Content-Length, so an empty
    // POST sends 0.
    if (!Content.empty() || (Verb != http::verb::get && Verb != http::verb::head))
        Msg.content_length(Content.size());
    Msg.body().data = Content.empty() ? nullptr : const_cast<std::uint8_t*>(Content.data());
    Msg.body().size = Content.size();
    Msg.body().more = false;
    return Msg;
}

// Errors that mean the peer closed the connection or the message was cut short.
bool IsDisconnect(const error_code& Ec) {
    return Ec == http::error::end_of_stream || Ec == boost::asio::error::eof ||
           Ec == boost::asio::error::connection_reset || Ec == boost::asio::error::broken_pipe ||
           Ec == http::error::partial_message;
}

// Reads a response head, skipping interim 1xx answers.
std::unique_ptr<TParser> ReadHead(TClientConnection& Connection, TFdStream& In, bool HeadRequest,
                                  std::size_t MaxHeaderSize, const std::string& Uri, bool Reused) {
    for (;;) {
        auto Parser = std::make_unique<TParser>();
        // The header limit is clamped to what a 32-bit limit can hold.
        Parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(MaxHeaderSize, UINT32_MAX)));
        // No limit: the caller reads the body piece by piece. (An empty optional would compare as
        // exceeded in this Beast version.)
        Parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        // A HEAD response has no body even when it announces a Content-Length.
        if (HeadRequest) Parser->skip(true);
        error_code Ec;
        http::read_header(In, Connection.Buffer(), *Parser, Ec);
        if (Ec) {
            // True only when nothing of an answer was parsed or buffered, the one case in which a
            // reused connection may be retried.
            const bool Nothing = !Parser->got_some() && Connection.Buffer().size() == 0;
            if (In.TimedOut())
                throw TAttemptFailure{"No answer from " + Uri + " within " + std::to_string(In.Timeout()) + " ms", true,
                                      false};
            throw TAttemptFailure{"Reading the answer from " + Uri + " failed: " + Ec.message(), false,
                                  Reused && Nothing && IsDisconnect(Ec)};
        }
        const unsigned Status = Parser->get().result_int();
        // 101 counts as final, since the protocol switches. A 100 Continue is skipped, and a new
        // parser reads the next head.
        if (Status >= 100 && Status < 200 && Status != 101) continue;
        return Parser;
    }
}

}  // namespace

// URI errors become EHttpClientException, and only the http and https schemes are accepted.
std::unique_ptr<THttpResponse> THttpClient::Send(const THttpRequest& Request) {
    TUri Uri;
    try {
        Uri = TUri(Request.Uri());
    } catch (const EInvalidUri& E) {
        throw EHttpClientException(E.Message());
    }
    const bool Tls = Uri.GetScheme() == "https";
    if (!Tls && Uri.GetScheme() != "http")
        throw EHttpClientException("Unsupported URI scheme \"" + Uri.GetScheme() + "\" in " + Request.Uri() +
                                   " (http and https are supported)");
    if (Tls) Detail::TTlsSession::CheckSettings(FCAFile);
    auto Msg = BuildMessage(Request, Uri);
    const bool HeadRequest = Msg.method() == http::verb::head;
    // Connections are shared only between requests that would have opened the same one.
    const std::string Key = Uri.GetScheme() + "://" + Uri.GetHost() + ':' + std::to_string(Uri.GetPort()) +
                            (Tls ? " ca=" + FCAFile : std::string());
    const int Timeout = Request.GetTimeout();

    // At most two attempts: the first may take a pooled connection, and the second always opens a
    // fresh one. Failures of ConnectTo or StartTls are outside the try and are not retried.
    for (int Attempt = 0;; ++Attempt) {
        // A pooled connection may have been closed by the server just now; a request that got
        // no byte of answer on one goes again, once, on a fresh connection.
        std::unique_ptr<TClientConnection> Connection = Attempt == 0 ? Detail::AcquireIdle(Key) : nullptr;
        if (!Connection) {
            Connection = Detail::ConnectTo(Uri.GetHost(), Uri.GetPort(), Timeout, Key);
            if (Tls) Connection->StartTls(Uri.GetHost(), FCAFile, Timeout);
        }
        const bool Reused = Connection->Reused();
        TFdStream Io = Connection->Stream(Timeout);
        try {
            http::request_serializer<http::buffer_body> Serializer(Msg);
            error_code Ec;
            http::write(Io, Serializer, Ec);
            if (Ec && Io.TimedOut())
                throw TAttemptFailure{"Sending the request to " + Request.Uri() + " timed out after " +
                                          std::to_string(Timeout) + " ms",
                                      true, false};
            // A disconnect while writing falls through to reading, to pick up an answer sent
            // before the close.
            if (Ec && !IsDisconnect(Ec))
                throw TAttemptFailure{"Sending the request to " + Request.Uri() + " failed: " + Ec.message(), false,
                                      false};
            // After a refused write the server may still have answered (a 413, say) before it
            // closed: read that answer if there is one.
            auto Parser = ReadHead(*Connection, Io, HeadRequest, FMaxHeaderSize, Request.Uri(), Reused);
            // The connection and the parser move into the response, which reads the body from them
            // later.
            return std::make_unique<THttpResponse>(std::make_unique<THttpResponse::TImpl>(
                std::move(Connection), std::move(Parser), Timeout, Request.Uri()));
        } catch (const TAttemptFailure& F) {
            if (F.Retry && Attempt == 0) continue;
            if (F.TimedOut) throw EHttpTimeoutException(F.Message);
            throw EHttpClientException(F.Message);
        }
    }
}

}  // namespace Cindral
