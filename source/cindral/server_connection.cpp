/*
 * Drives one connection through its phases. On the I/O thread it reads and parses a request under
 * per-read time-outs, answers 100-continue, or refuses a bad request and lingers before closing. A
 * complete request goes on the queue for a worker. The worker builds the request object, runs the
 * module serving its path and writes the answer synchronously to the descriptor through
 * TConnectionSender. It then posts the connection back to the I/O thread, either to read the next
 * request or to close. FPhase lets each late asynchronous completion see whether it still applies.
 */
#include "server_connection.h"

#include <array>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <quorvel/cindral/exceptions.h>
#include <quorvel/cindral/utils.h>

#include "fdstream.h"
#include "response_body.h"

namespace Cindral::Detail {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

namespace {

constexpr std::size_t LingerDrainLimit = 1024 * 1024;  // bytes read and dropped after a refusal
constexpr Ms LingerTime{2000};
constexpr std::size_t ReadSize = 64 * 1024;  // bytes asked of the socket per read

// Fields the server writes itself; a handler's copies would corrupt the framing.
bool IsFramingField(const std::string& Name) {
    // The comparison is exact, so only these lowercase spellings are dropped.
    return Name == "content-length" || Name == "transfer-encoding" || Name == "connection" ||
           Name == "keep-alive" || Name == "upgrade" || Name == "trailer";
}

std::string_view View(boost::beast::string_view S) { return {S.data(), S.size()}; }

// Sends a handler's response on the worker thread, straight to the socket.
class TConnectionSender : public IResponseSender {
public:
    // Fd is the connection's socket, made non-blocking in the connection constructor; TFdStream
    // writes to it under Timeout.
    TConnectionSender(int Fd, int Timeout, unsigned Version, bool KeepAlive, bool HeadRequest)
        : FOut(Fd, Timeout), FVersion(Version), FKeepAlive(KeepAlive), FHeadRequest(HeadRequest) {}

    // Version 11 is HTTP/1.1, and a HEAD answer has no body to chunk.
    bool CanChunk() const override { return FVersion >= 11 && !FHeadRequest; }
    // True once Begin has run, which is before the first write, so it stays true even if that
    // write failed.
    bool HeadSent() const override { return FSerializer.has_value(); }
    bool Broken() const { return FBroken; }

    void SendChunk(const THttpServerResponse& Head, const std::uint8_t* Data, std::size_t Size) override {
        // The head is built on the first call only; each later call adds one chunk of Size bytes.
        Begin(Head, true, 0);
        SetBody(Data, Size, true);
        Write();
    }

    void EndChunks(const THttpServerResponse& Head) override {
        Begin(Head, true, 0);
        // An empty buffer with more set to false makes the serializer write the last chunk.
        SetBody(nullptr, 0, false);
        Write();
    }

    void SendWhole(const THttpServerResponse& Head, const std::uint8_t* Data, std::size_t Size) override {
        Begin(Head, false, Size);
        // A HEAD answer carries the Content-Length of the body it would have had, but only the
        // head is written.
        if (FHeadRequest) {
            FSerializer->split(true);
            error_code Ec;
            http::write_header(FOut, *FSerializer, Ec);
            Check(Ec);
            return;
        }
        SetBody(Data, Size, false);
        Write();
    }

private:
    void Begin(const THttpServerResponse& Head, bool Chunked, std::size_t Length) {
        if (FSerializer) return;
        FMessage.version(FVersion);
        FMessage.result(static_cast<unsigned>(Head.GetStatusCode()));
        // Headers() throws once the head was sent, but Begin reaches it only while FSerializer is
        // empty, so HeadSent is still false here.
        for (const auto& [Name, Value] : Head.Headers().Items())
            if (!IsFramingField(Name)) FMessage.insert(Name, Value);
        FMessage.keep_alive(FKeepAlive);
        if (Chunked)
            FMessage.chunked(true);
        else
            FMessage.content_length(Length);
        FSerializer.emplace(FMessage);
    }

    void SetBody(const std::uint8_t* Data, std::size_t Size, bool More) {
        // buffer_body holds a non-const pointer, and the serializer only reads through it.
        FMessage.body().data = const_cast<std::uint8_t*>(Data);
        FMessage.body().size = Size;
        FMessage.body().more = More;
    }

    void Write() {
        error_code Ec;
        http::write(FOut, *FSerializer, Ec);
        // need_buffer means the serializer wrote the given buffer and awaits more body, which is
        // the expected state after a chunk.
        if (Ec == http::error::need_buffer) Ec = {};
        Check(Ec);
    }

    void Check(const error_code& Ec) {
        if (!Ec) return;
        // Marked before throwing so that Serve can tell a dead connection from a handler failure.
        FBroken = true;
        if (FOut.TimedOut())
            throw EHttpConnectionLost("The client did not take the response for " + std::to_string(FOut.Timeout()) +
                                      " ms");
        throw EHttpConnectionLost("The connection to the client was lost: " + Ec.message());
    }

    TFdStream FOut;
    unsigned FVersion;
    bool FKeepAlive;
    bool FHeadRequest;
    bool FBroken = false;
    http::response<http::buffer_body> FMessage;
    std::optional<http::response_serializer<http::buffer_body>> FSerializer;
};

void ArmTimer(boost::beast::tcp_stream& Stream, Ms Limit) {
    // A limit of zero or less means no time-out.
    if (Limit.count() > 0)
        Stream.expires_after(Limit);
    else
        Stream.expires_never();
}

}  // namespace

TServerConnection::TServerConnection(THttpServer::TImpl& Server, net::ip::tcp::socket Socket)
    : FServer(Server), FStream(std::move(Socket)) {
    error_code Ec;
    const auto Remote = FStream.socket().remote_endpoint(Ec);
    if (!Ec) FRemoteAddress = Remote.address().to_string() + ':' + std::to_string(Remote.port());
    const auto Local = FStream.socket().local_endpoint(Ec);
    if (!Ec) {
        FLocalHost = Local.address().to_string();
        FLocalPort = Local.port();
    }
    FStream.socket().set_option(net::ip::tcp::no_delay(true), Ec);
    // The worker writes to the descriptor itself and waits with poll(), which needs it non-blocking.
    FStream.socket().non_blocking(true, Ec);
}

TServerConnection::~TServerConnection() { FServer.Unregister(this); }

void TServerConnection::StartRead() {
    // This also closes a connection that a worker handed back after Stop began.
    if (FServer.Stopping() || !FStream.socket().is_open()) {
        Close();
        return;
    }
    FPhase = phReading;
    // A parser handles one message, so each request gets a fresh one with the configured limits.
    FParser.emplace();
    FParser->header_limit(static_cast<std::uint32_t>(FServer.Options.MaxHeaderSize));
    FParser->body_limit(FServer.Options.MaxBodySize);
    FHeadStarted = false;
    FBodyStarted = false;
    // A pipelined request may be waiting in the buffer already.
    ParseBuffered();
}

// Every read of the socket gets its own time-out: the idle time-out before the first byte of
// a request, then the read time-out, shortened to what is left of the head's or the body's
// whole allowance. (Beast's own read loops until the parser progresses, so a head dripping
// in byte by byte would never meet a per-read limit; hence the parser is fed here.)
void TServerConnection::ReadSome() {
    const auto& O = FServer.Options;
    const auto Now = Clock::now();
    Ms Limit{O.IdleTimeout};
    // Before any byte of a request arrives, only the idle time-out applies.
    if (ReceivedSome()) {
        if (!FHeadStarted) {
            FHeadStarted = true;
            // The head's allowance starts at the first read after bytes arrived and is not renewed
            // by later reads.
            FHeadDeadline = O.HeaderTimeout > 0 ? Now + Ms(O.HeaderTimeout) : Clock::time_point::max();
        }
        const auto Deadline = FBodyStarted ? FBodyDeadline : FHeadDeadline;
        Limit = Ms(O.ReadTimeout > 0 ? O.ReadTimeout : 0);
        if (Deadline != Clock::time_point::max()) {
            auto Left = std::chrono::duration_cast<Ms>(Deadline - Now);
            if (Left.count() <= 0) Left = Ms(1);
            // Example: ReadTimeout 5000, HeaderTimeout 10000 and 8000 ms since the head began
            // leave 2000 ms, so this read gets 2000 ms. An overdue deadline gets 1 ms, so the read
            // fails almost at once.
            if (Limit.count() <= 0 || Left < Limit) Limit = Left;
        }
    }
    ArmTimer(FStream, Limit);
    FStream.async_read_some(FBuffer.prepare(ReadSize), [Self = shared_from_this()](const error_code& Ec, std::size_t N) {
        Self->OnRead(Ec, N);
    });
}

void TServerConnection::OnRead(const error_code& Ec, std::size_t Bytes) {
    // Stop or a refusal may have moved the phase on before this completion ran.
    if (FPhase != phReading) return;
    // A time-out has closed the socket already; a peer that left needs no answer.
    if (Ec) {
        Close();
        return;
    }
    FBuffer.commit(Bytes);
    ParseBuffered();
}

void TServerConnection::ParseBuffered() {
    while (FBuffer.size() > 0) {
        error_code Ec;
        // The parser may take only part of the buffer; the rest stays for the next round or the
        // next pipelined request.
        const std::size_t Used = FParser->put(FBuffer.data(), Ec);
        FBuffer.consume(Used);
        if (Ec == http::error::need_more) break;
        if (Ec == http::error::header_limit) return Reject(431, "Request header too large");
        if (Ec == http::error::body_limit) return Reject(413, "Request body too large");
        if (Ec) return Reject(400, "Malformed request");
        // Runs once per request, when its head is first complete.
        if (FParser->is_header_done() && !FBodyStarted) {
            FBodyStarted = true;
            const int BodyTimeout = FServer.Options.BodyTimeout;
            FBodyDeadline = BodyTimeout > 0 ? Clock::now() + Ms(BodyTimeout) : Clock::time_point::max();
            const auto Expect = FParser->get()[http::field::expect];
            // The interim answer goes out only while body bytes are still due.
            if (!FParser->is_done() && TCindralUtils::SameText(View(Expect), "100-continue")) return SendContinue();
        }
        if (FParser->is_done()) return Dispatch();
        // A round that consumed nothing would repeat forever, so it waits for more bytes instead.
        if (Used == 0) break;
    }
    ReadSome();
}

void TServerConnection::SendContinue() {
    static constexpr char Continue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    ArmTimer(FStream, Ms(FServer.Options.WriteTimeout));
    net::async_write(FStream, net::buffer(Continue, sizeof(Continue) - 1),
                     [Self = shared_from_this()](const error_code& Ec, std::size_t) {
                         if (Self->FPhase != phReading) return;
                         if (Ec)
                             Self->Close();
                         else
                             Self->ParseBuffered();
                     });
}

void TServerConnection::Dispatch() {
    if (FServer.Stopping()) {
        Close();
        return;
    }
    FPhase = phWorking;
    // The worker writes to the descriptor under its own time-out, so the stream's timer must not
    // close the socket meanwhile.
    FStream.expires_never();
    FServer.Enqueue(shared_from_this());
}

void TServerConnection::Reject(unsigned Status, const char* Text) {
    FPhase = phClosing;
    // The message lives in a shared pointer captured by the completion handler, so it outlives the
    // asynchronous write.
    auto Res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(Status), 11);
    Res->set(http::field::content_type, "text/plain");
    Res->keep_alive(false);
    Res->body() = Text;
    Res->prepare_payload();
    ArmTimer(FStream, Ms(FServer.Options.WriteTimeout));
    http::async_write(FStream, *Res, [Self = shared_from_this(), Res](const error_code& Ec, std::size_t) {
        if (Self->FPhase != phClosing) return;
        if (Ec)
            Self->Close();
        else
            Self->LingerClose();
    });
}

// Closing with unread request bytes makes the kernel reset the connection, which can destroy
// the refusal before the client reads it; so stop sending and drop what still arrives first.
void TServerConnection::LingerClose() {
    error_code Ec;
    // Only the sending side closes, so the client sees the end of the answer while its remaining
    // bytes are still read.
    FStream.socket().shutdown(net::ip::tcp::socket::shutdown_send, Ec);
    // One deadline covers the whole drain: after 2 seconds the pending read fails and the
    // connection closes.
    FStream.expires_after(LingerTime);
    DrainUntilClosed(0);
}

void TServerConnection::DrainUntilClosed(std::size_t Drained) {
    // Example: sixteen reads of 64 KiB reach 1048576 bytes and close the connection.
    if (Drained >= LingerDrainLimit) {
        Close();
        return;
    }
    FBuffer.consume(FBuffer.size());
    FStream.async_read_some(FBuffer.prepare(64 * 1024),
                            [Self = shared_from_this(), Drained](const error_code& Ec, std::size_t N) {
                                if (Self->FPhase != phClosing) return;
                                // An error here includes the client's own close and the linger
                                // time-out.
                                if (Ec)
                                    Self->Close();
                                else
                                    Self->DrainUntilClosed(Drained + N);
                            });
}

void TServerConnection::Close() {
    FPhase = phClosed;
    error_code Ec;
    // Shutdown errors are ignored. Closing makes pending operations complete with errors, and
    // their handlers drop them by the phase check.
    FStream.socket().shutdown(net::ip::tcp::socket::shutdown_both, Ec);
    FStream.close();
}

void TServerConnection::CloseIfReading() {
    // A connection in phWorking belongs to a worker, which hands it back when done.
    if (FPhase == phReading || FPhase == phClosing) Close();
}

void TServerConnection::Process() {
    bool Reuse = false;
    try {
        // Any exception, such as a lost client or a failed write, closes the connection instead of
        // reusing it.
        Reuse = Serve();
    } catch (...) {
        Reuse = false;  // the peer is gone or the answer could not be completed
    }
    FParser.reset();
    auto Self = shared_from_this();
    // Stream and phase are handled on the I/O thread only, so both outcomes are posted there; Self
    // keeps the connection alive until then.
    if (Reuse)
        net::post(FServer.Io, [Self] { Self->StartRead(); });
    else
        net::post(FServer.Io, [Self] { Self->Close(); });
}

bool TServerConnection::Serve() {
    TRequestMessage Msg = FParser->release();
    // During Stop the answer carries Connection: close and the connection is not reused.
    const bool KeepAlive = Msg.keep_alive() && !FServer.Stopping();
    TConnectionSender Sender(FStream.socket().native_handle(), FServer.Options.WriteTimeout, Msg.version(), KeepAlive,
                             Msg.method() == http::verb::head);
    THttpServerResponse Response(&Sender);
    auto Request = BuildRequest(Msg);
    // An unusable target gets 400; an exception other than ECindralException from BuildRequest
    // propagates instead and closes the connection.
    if (!Request) {
        Response.SetStatusCode(400);
        Response.SetContentType("text/plain");
        Response.GetContent().WriteBuffer("Malformed request", 17);
        Response.Finish();
        return KeepAlive;
    }
    THttpServerContext Context(*Request, Response);
    std::string Failure;
    try {
        const auto Module = FServer.FindModule(Request->GetUri().GetPath());
        if (Module)
            Module->ProcessRequest(Context);
        else
            Response.SetStatusCode(404);
        Response.Finish();
        return KeepAlive;
    } catch (const std::exception& E) {
        Failure = E.what();
    } catch (...) {
        Failure = "Unknown failure";
    }
    // With the send side failed there is nothing to answer on, so the connection is closed.
    if (Sender.Broken()) return false;
    if (Response.HeadersSent()) {
        // The client has the status already; end the chunked body cleanly so that it can read
        // everything written so far.
        Response.Finish();
        return KeepAlive;
    }
    // Nothing has left yet, so the handler's partial response is replaced by a 500 whose body is
    // the exception message.
    Response.Reset();
    Response.SetStatusCode(500);
    Response.SetContentType("text/plain");
    Response.GetContent().WriteBuffer(Failure.data(), static_cast<std::int64_t>(Failure.size()));
    Response.Finish();
    return KeepAlive;
}

std::optional<THttpServerRequest> TServerConnection::BuildRequest(TRequestMessage& Msg) const {
    try {
        const std::string Target(View(Msg.target()));
        // Only origin form (starting with '/') and absolute form (containing "://") pass; "*" or
        // an authority-form target yields nullopt.
        if (Target.empty() || (Target.front() != '/' && Target.find("://") == std::string::npos)) return std::nullopt;
        TUri Uri(Target);
        if (Uri.GetScheme().empty()) {
            Uri.SetScheme("http");
            Uri.SetHost(FLocalHost);
            Uri.SetPort(FLocalPort);
            const std::string Host(View(Msg[http::field::host]));
            if (!Host.empty()) {
                try {
                    const TUri HostUri("http://" + Host);
                    Uri.SetHost(HostUri.GetHost());
                    Uri.SetPort(HostUri.GetPort());
                } catch (const EInvalidUri&) {
                    // A bad Host field does not make the request unusable.
                }
            }
        }
        THttpHeaders Headers;
        for (const auto& Field : Msg) Headers.Add(View(Field.name_string()), View(Field.value()));
        THttpServerRequest Request(std::string(View(Msg.method_string())), std::move(Uri), std::move(Headers),
                                   std::move(Msg.body()));
        Request.SetRemoteAddress(FRemoteAddress);
        return Request;
    } catch (const ECindralException&) {
        return std::nullopt;
    }
}

}  // namespace Cindral::Detail
