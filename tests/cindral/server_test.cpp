// The HTTP server and client against each other on 127.0.0.1: streaming, failures inside a
// handler, framing, keep-alive, the framework's own refusals, and misbehaving peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <quorvel/cindral/exceptions.h>
#include <quorvel/rtl/exceptions.h>

#include "helpers.h"

using namespace Cindral;
using namespace CindralTest;

namespace {

// Builds the N-byte filler bodies that the tests compare byte for byte against what arrives.
std::string Repeat(char C, std::size_t N) { return std::string(N, C); }

// Appends Text to the response body. The streaming tests expect a body of 64 * 1024 bytes or more
// to leave without an explicit Flush, and smaller amounts to stay in the response until it is
// flushed or the handler ends.
void Write(THttpServerContext& C, const std::string& Text) {
    C.Response().GetContent().WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

// Answers with the method, the body and the peer's address.
void Echo(THttpServerContext& C) {
    // x-method-type carries the numeric THttpMethodType, so tests compare it with std::to_string
    // of the enum. x-peer is the client address the server saw, so two responses with the same
    // x-peer came over one connection.
    auto& Req = C.Request();
    C.Response().SetContentType("text/plain");
    C.Response().Headers().SetValue("x-method-type", std::to_string(Req.GetMethodType()));
    C.Response().Headers().SetValue("x-peer", Req.GetRemoteAddress());
    Write(C, Req.GetRawMethod() + ":" + AsString(Req.GetContent()));
}

}  // namespace

TEST(HttpServer, ChunkedBodyReachesTheClientPieceByPieceWhileTheHandlerRuns) {
    TTestServer S;
    // Piece sizes: a full chunk, a small piece pushed out by Flush, and one larger than a chunk.
    const std::vector<std::size_t> Pieces = {64 * 1024, 10, 100 * 1024};
    std::vector<TGate> Read(Pieces.size());
    std::atomic<bool> HandlerDone{false};
    S.Module().On("stream", [&](THttpServerContext& C) {
        C.Response().SetChunked(true);
        C.Response().SetContentType("application/octet-stream");
        for (std::size_t I = 0; I < Pieces.size(); ++I) {
            Write(C, Repeat(static_cast<char>('a' + I), Pieces[I]));
            // Only the 10-byte piece is below 64 KiB, so only it needs an explicit Flush. The
            // other two pieces have to leave by their size alone.
            if (Pieces[I] < 64 * 1024) C.Response().Flush();
            if (!Read[I].Wait()) throw std::runtime_error("the client never read piece " + std::to_string(I));
        }
        HandlerDone = true;
    });
    auto Resp = S.Send("GET", "stream");
    ASSERT_EQ(200, Resp->StatusCode());
    EXPECT_EQ("chunked", Resp->GetHeaders().Get("transfer-encoding"));
    EXPECT_EQ("application/octet-stream", Resp->ContentType());
    auto& Body = Resp->ContentStream();
    for (std::size_t I = 0; I < Pieces.size(); ++I) {
        std::string Piece(Pieces[I], '\0');
        // Each step reads exactly Pieces[I] bytes and compares them with that piece's own letter
        // ('a', 'b', 'c'), so both the order and the content of the pieces are checked, however
        // the chunks were split on the wire.
        Body.ReadBuffer(Piece.data(), static_cast<std::int64_t>(Piece.size()));
        EXPECT_EQ(Repeat(static_cast<char>('a' + I), Pieces[I]), Piece) << "piece " << I;
        // If HandlerDone is already true here, the piece was held back until the handler returned,
        // which would mean there was no streaming.
        EXPECT_FALSE(HandlerDone) << "piece " << I << " arrived only after the handler finished";
        Read[I].Open();
    }
    // A zero-byte Read after the last piece shows the chunked body has ended. HandlerDone was set
    // before the handler returned, so it must be true by now.
    char Extra;
    EXPECT_EQ(0, Body.Read(&Extra, 1));
    EXPECT_TRUE(HandlerDone);
}

TEST(HttpServer, FailureBeforeAnyByteLeftIsA500WithTheMessageOnly) {
    TTestServer S;
    // Only 1000 bytes are written and Flush is never called, so nothing has left when the
    // exception is thrown. The framework can therefore still replace the status, the headers and
    // the body.
    S.Module().On("fail", [](THttpServerContext& C) {
        C.Response().SetChunked(true);
        C.Response().SetContentType("application/x-rows");
        C.Response().Headers().SetValue("x-partial", "yes");
        Write(C, Repeat('r', 1000));
        throw Rtl::EInvalidOperation("Cannot commit. Database is not in a transaction.");
    });
    S.Module().On("echo", Echo);
    auto Resp = S.Send("POST", "fail");
    EXPECT_EQ(500, Resp->StatusCode());
    EXPECT_EQ("text/plain", Resp->ContentType());
    // The header the handler set is discarded together with its partial body. Only the exception's
    // message goes out, as text/plain.
    EXPECT_FALSE(Resp->GetHeaders().Exists("x-partial"));
    EXPECT_EQ("Cannot commit. Database is not in a transaction.", AsString(Resp->ContentAsBytes()));
    // A second request afterwards shows the failure left the server able to serve.
    EXPECT_EQ(200, S.Send("POST", "echo", "next")->StatusCode());
}

TEST(HttpServer, FailureAfterTheHeadersLeftEndsTheChunkedBodyCleanly) {
    TTestServer S;
    S.Module().On("fail", [](THttpServerContext& C) {
        C.Response().SetChunked(true);
        C.Response().Headers().SetValue("x-peer", C.Request().GetRemoteAddress());
        Write(C, Repeat('a', 100 * 1024));  // leaves at once
        Write(C, "error entity");           // still pending when the handler fails
        throw std::runtime_error("driver failure");
    });
    S.Module().On("echo", Echo);
    std::string FirstPeer;
    {
        // Resp is destroyed at the end of this block, before the echo request is sent.
        auto Resp = S.Send("POST", "fail");
        // Status 200 already left with the first 100 KiB, so the failure cannot become a 500.
        // Instead the pending "error entity" bytes are still delivered and the chunked body is
        // closed, and ReadAll sees that as a normal end.
        EXPECT_EQ(200, Resp->StatusCode());
        EXPECT_EQ(Repeat('a', 100 * 1024) + "error entity", ReadAll(Resp->ContentStream()));
        FirstPeer = Resp->GetHeaders().Get("x-peer");
    }
    // The connection stayed usable: the next request goes over it.
    EXPECT_EQ(FirstPeer, S.Send("POST", "echo")->GetHeaders().Get("x-peer"));
}

TEST(HttpServer, UnchunkedBodyIsSentWithItsLengthAndTheHandlersHeaders) {
    TTestServer S;
    S.Module().On("whole", [](THttpServerContext& C) {
        C.Response().SetStatusCode(201);
        C.Response().SetContentType("application/vnd.test");
        C.Response().SetContentEncoding("identity");
        C.Response().Headers().SetValue("X-Instance-Id", "{ABC}");
        C.Response().SetContentLength(5);  // informational: the real length wins
        for (int I = 0; I < 3000; ++I) Write(C, Repeat(static_cast<char>('0' + I % 10), 100));
    });
    auto Resp = S.Send("POST", "whole");
    EXPECT_EQ(201, Resp->StatusCode());
    // The body is not chunked, so its length comes from the 300000 bytes actually written and not
    // from the 5 set by the handler.
    EXPECT_EQ("300000", Resp->GetHeaders().Get("content-length"));
    EXPECT_FALSE(Resp->GetHeaders().Exists("transfer-encoding"));
    EXPECT_EQ("application/vnd.test", Resp->ContentType());
    EXPECT_EQ("identity", Resp->ContentEncoding());
    EXPECT_EQ("{ABC}", Resp->GetHeaders().Get("x-instance-id"));
    const std::string Body = AsString(Resp->ContentAsBytes());
    ASSERT_EQ(300000u, Body.size());
    // Offsets 0, 100, …, 900 are the first bytes of writes 0 to 9, which hold the digits 0 to 9 in
    // turn.
    EXPECT_EQ(std::string("0123456789"), Body.substr(0, 1) + Body.substr(100, 1) + Body.substr(200, 1) +
                                             Body.substr(300, 1) + Body.substr(400, 1) + Body.substr(500, 1) +
                                             Body.substr(600, 1) + Body.substr(700, 1) + Body.substr(800, 1) +
                                             Body.substr(900, 1));
}

TEST(HttpServer, RequestsReachTheModuleWithMethodUriHeadersAndBody) {
    TTestServer S;
    // The host and port in this base URI do not match the test server. The module is still reached
    // through /t/inner, which shows that only the path of a base URI counts for routing.
    auto Inner = std::make_shared<TTestModule>("http://ignored:1/t/inner/");
    Inner->On("", [](THttpServerContext& C) { Write(C, "inner"); });
    S.Server().Mount(Inner);
    std::string Seen;
    S.Module().On("look", [&](THttpServerContext& C) {
        // The expected value shows what the URI holds: scheme http, the host and port the client
        // connected to, the path still percent-encoded and including the /t base, and the query
        // without its '?'.
        const auto& U = C.Request().GetUri();
        Seen = U.GetScheme() + "|" + U.GetHost() + "|" + std::to_string(U.GetPort()) + "|" + U.GetPath() + "|" +
               U.GetQuery() + "|" + C.Request().Headers().Get("X-Custom");
    });
    S.Module().On("echo", Echo);

    auto Resp = S.Send("POST", "look/a%20b?x=1&y=2", "", {{"x-custom", "v"}});
    EXPECT_EQ(200, Resp->StatusCode());
    EXPECT_EQ("http|127.0.0.1|" + std::to_string(S.Port()) + "|/t/look/a%20b|x=1&y=2|v", Seen);

    // PROPFIND has no enum value of its own and maps to mtOther. Echo's body shows that
    // GetRawMethod still returns the original text.
    const std::vector<std::pair<std::string, THttpMethodType>> Methods = {
        {"GET", mtGet}, {"POST", mtPost}, {"PUT", mtPut}, {"DELETE", mtDelete}, {"PROPFIND", mtOther}};
    for (const auto& [Method, Type] : Methods) {
        // Every method except GET sends "body", so the echoed text is "METHOD:body", or "GET:" for
        // GET.
        auto R = S.Send(Method, "echo", Method == "GET" ? "" : "body");
        EXPECT_EQ(std::to_string(Type), R->GetHeaders().Get("x-method-type")) << Method;
        EXPECT_EQ(Method + ":" + (Method == "GET" ? "" : "body"), AsString(R->ContentAsBytes())) << Method;
    }
    EXPECT_EQ("inner", AsString(S.Send("GET", "inner")->ContentAsBytes()));  // longest base path wins
    EXPECT_EQ(404, S.Send("GET", "innerx")->StatusCode());                   // handled by /t, no handler
    // Server().Url() is the server's root, so /elsewhere falls under neither /t nor /t/inner.
    THttpClient Client;
    auto Req = Client.CreateRequest();
    Req->SetUri(S.Server().Url() + "/elsewhere");
    EXPECT_EQ(404, Client.Send(*Req)->StatusCode());  // no module at all
}

TEST(HttpServer, KeepAliveReusesOneConnectionForSequentialRequests) {
    TTestServer S;
    S.Module().On("echo", Echo);
    // The set ends up with one entry only if all five responses report the same client address,
    // that is, if every request went over one kept-alive connection.
    std::set<std::string> Peers;
    for (int I = 0; I < 5; ++I) {
        auto Resp = S.Send("POST", "echo", std::to_string(I));
        EXPECT_EQ("POST:" + std::to_string(I), AsString(Resp->ContentAsBytes()));
        Peers.insert(Resp->GetHeaders().Get("x-peer"));
    }
    EXPECT_EQ(1u, Peers.size());
}

TEST(HttpServer, TheFrameworkRefusesWhatItCannotServe) {
    THttpServerOptions O;
    // With a 4096-byte header limit and a 1000-byte body limit, the cases below can cross each
    // limit by a small, known margin.
    O.MaxHeaderSize = 4096;
    O.MaxBodySize = 1000;
    TTestServer S(O);
    S.Module().On("echo", Echo);
    const std::string Big(5000, 'x');
    // Each case is a complete request, written to a fresh connection, paired with the status the
    // server must answer. The 400 cases are a garbled request line, a header line without a colon,
    // the target "*", two conflicting Content-Length values and a chunk size that is not hex. The
    // 5000-byte header gets 431. A body one byte over the limit, whether declared or sent as one
    // chunk of size 3e9 (hex for 1001), gets 413. A path outside every module gets 404.
    const std::vector<std::pair<std::string, int>> Cases = {
        {"\x01\x02garbage\r\n\r\n", 400},
        {"GET /t/echo HTTP/1.1\r\nHost: a\r\nBad Header\r\n\r\n", 400},
        {"GET * HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"POST /t/echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400},
        {"POST /t/echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n", 400},
        {"GET /t/echo HTTP/1.1\r\nHost: a\r\nX-Big: " + Big + "\r\n\r\n", 431},
        {"POST /t/echo HTTP/1.1\r\nHost: a\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'b'), 413},
        {"POST /t/echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'b') +
             "\r\n0\r\n\r\n",
         413},
        {"GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 404},
    };
    for (const auto& [Bytes, Status] : Cases) {
        TRawSocket Raw(S.Port());
        Raw.Send(Bytes);
        // Only the head of the answer is awaited, and StatusOf reads the code from its first line.
        // The first 60 bytes label a failure without printing the 5000-byte case.
        EXPECT_EQ(Status, StatusOf(Raw.ReceiveUntil("\r\n\r\n"))) << Bytes.substr(0, 60);
    }
    // Bodies past the limit are answered 413 through the client too, not as a broken connection.
    auto Resp = S.Send("POST", "echo", std::string(200 * 1024, 'z'));
    EXPECT_EQ(413, Resp->StatusCode());
    // A small request right after the refusal shows the server still serves.
    EXPECT_EQ(200, S.Send("POST", "echo", "fits")->StatusCode());
}

TEST(HttpServer, GarbageOnTheSocketNeverStopsTheServer) {
    TTestServer S;
    S.Module().On("echo", Echo);
    // A fixed seed makes every run send the same byte sequences.
    std::mt19937 Random(20261215);
    const std::vector<std::string> Prefixes = {"", "GET / HTTP/1.1\r\n", "POST /t/echo HTTP/1.1\r\nContent-Length: ",
                                               "POST /t/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"};
    for (int I = 0; I < 60; ++I) {
        // The four prefixes rotate, so the random bytes land before the request line, inside the
        // head, inside a Content-Length value and inside a chunked body.
        std::string Bytes = Prefixes[I % Prefixes.size()];
        const std::size_t Length = Random() % 3000;
        for (std::size_t J = 0; J < Length; ++J) Bytes += static_cast<char>(Random() % 256);
        TRawSocket Raw(S.Port());
        Raw.Send(Bytes);
        // Even-numbered connections wait briefly for an answer. Odd ones are abandoned as soon as
        // they are written, so the server sees both sockets that read and sockets that simply go
        // away.
        if (I % 2 == 0) Raw.ReceiveUntil("\r\n\r\n", std::chrono::milliseconds(200));
    }
    // These cases are a chunk size that overflows, a negative Content-Length, a Content-Length
    // that overflows, a NUL inside a header value, and a target with a bad escape and a dot
    // segment next to an unclosed IPv6 Host. The explicit length of 33 keeps the bytes after the
    // embedded NUL, which the C-string constructor would cut off.
    const std::vector<std::string> Nasty = {
        "POST /t/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n",
        "POST /t/echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST /t/echo HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        std::string("GET /t/echo HTTP/1.1\r\nX: a\0b\r\n\r\n", 33),
        "GET /t/%zz%00/../echo HTTP/1.1\r\nHost: [::1\r\n\r\n",
    };
    for (const auto& Bytes : Nasty) {
        TRawSocket Raw(S.Port());
        Raw.Send(Bytes);
        Raw.ReceiveUntil("\r\n\r\n", std::chrono::milliseconds(500));
    }
    EXPECT_EQ("POST:still here", AsString(S.Send("POST", "echo", "still here")->ContentAsBytes()));
}

TEST(HttpServer, SlowAndIdleClientsHoldNoWorkerAndAreDroppedAfterTheirTimeouts) {
    THttpServerOptions O;
    // There is a single worker thread. If any of the three stalled connections below occupied it,
    // the client request that follows them could never be answered.
    O.ThreadCount = 1;
    O.IdleTimeout = 300;
    O.ReadTimeout = 300;
    O.HeaderTimeout = 600;
    TTestServer S(O);
    S.Module().On("echo", Echo);
    // Idle sends nothing at all. SlowHead stops partway through its head. SlowBody sends 9 of the
    // 100 bytes it announces. Each must be closed by one of the timeouts above.
    TRawSocket Idle(S.Port());
    TRawSocket SlowHead(S.Port());
    SlowHead.Send("POST /t/echo HTTP/1.1\r\nHost: a\r\n");
    TRawSocket SlowBody(S.Port());
    SlowBody.Send("POST /t/echo HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nonly part");
    // With one worker, this is answered only if none of the three above holds it.
    EXPECT_EQ(200, S.Send("POST", "echo", "served")->StatusCode());
    // ClosedByPeer waits up to LongWait, far longer than any of the timeouts, so only a server
    // that never drops a connection makes these checks fail.
    EXPECT_TRUE(Idle.ClosedByPeer());
    EXPECT_TRUE(SlowHead.ClosedByPeer());
    EXPECT_TRUE(SlowBody.ClosedByPeer());
}

TEST(HttpServer, ConnectionsPastTheLimitAreClosedAtOnce) {
    THttpServerOptions O;
    O.MaxConnections = 2;
    TTestServer S(O);
    S.Module().On("echo", Echo);
    auto First = std::make_unique<TRawSocket>(S.Port());
    auto Second = std::make_unique<TRawSocket>(S.Port());
    // Two connections are already open, so the third is over MaxConnections and must be closed
    // right away.
    TRawSocket Third(S.Port());
    EXPECT_TRUE(Third.ClosedByPeer());
    // The server notices the closes at some unknown later moment. The check below therefore
    // retries, with a 1000 ms client timeout per attempt, and counts a client exception as "not
    // yet".
    First.reset();
    Second.reset();
    // Once the server has seen them go, there is room again.
    EXPECT_TRUE(WaitUntil([&] {
        try {
            return S.Send("POST", "echo", "", {}, 1000)->StatusCode() == 200;
        } catch (const EHttpClientException&) {
            return false;
        }
    }));
}

TEST(HttpServer, HeadTrickleIsCutOffByTheHeaderTimeout) {
    THttpServerOptions O;
    // ReadTimeout is far longer than the 50 ms gap between bytes. Only HeaderTimeout, which bounds
    // the whole head, can close this connection.
    O.ReadTimeout = 5000;
    O.HeaderTimeout = 300;
    TTestServer S(O);
    TRawSocket Trickle(S.Port());
    std::atomic<bool> Closed{false};
    // ClosedByPeer blocks, so it runs on its own thread while this thread keeps trickling bytes.
    std::thread Reader([&] { Closed = Trickle.ClosedByPeer(); });
    // A byte now and then keeps every single read short of the read time-out.
    for (int I = 0; I < 100 && !Closed; ++I) {
        Trickle.Send("X");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Reader.join();
    EXPECT_TRUE(Closed);
}

TEST(HttpServer, Http10ClientsGetALengthInsteadOfChunks) {
    TTestServer S;
    S.Module().On("stream", [](THttpServerContext& C) {
        C.Response().SetChunked(true);
        Write(C, Repeat('q', 70 * 1024));
    });
    TRawSocket Raw(S.Port());
    // This is an HTTP/1.0 request without a Host header. ReceiveUntilClosed collects everything
    // until the server closes or LongWait passes.
    Raw.Send("GET /t/stream HTTP/1.0\r\n\r\n");
    const std::string Answer = Raw.ReceiveUntilClosed();
    EXPECT_EQ(200, StatusOf(Answer));
    // 70 * 1024 = 71680. The handler asked for chunking, but the body must be sent with a single
    // declared length because the peer speaks HTTP/1.0.
    EXPECT_NE(std::string::npos, Answer.find("Content-Length: 71680\r\n"));
    EXPECT_EQ(std::string::npos, Answer.find("chunked"));
}

TEST(HttpServer, ExpectContinueIsAnsweredBeforeTheBody) {
    TTestServer S;
    S.Module().On("echo", Echo);
    TRawSocket Raw(S.Port());
    Raw.Send("POST /t/echo HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The client has sent only the head. The interim 100 status must arrive before any body byte
    // is sent.
    EXPECT_EQ(100, StatusOf(Raw.ReceiveUntil("\r\n\r\n")));
    Raw.Send("body");
    // Reading stops once the echoed text appears, which needs the final response's body and not
    // just its head.
    const std::string Answer = Raw.ReceiveUntil("POST:body");
    EXPECT_EQ(200, StatusOf(Answer));
}

TEST(HttpServer, StopLetsRequestsInFlightFinish) {
    auto S = std::make_unique<TTestServer>();
    TGate Entered;
    TGate Release;
    S->Module().On("slow", [&](THttpServerContext& C) {
        Entered.Open();
        Release.Wait();
        Write(C, "finished");
    });
    std::string Body;
    int Status = 0;
    std::thread Client([&] {
        auto Resp = S->Send("POST", "slow");
        Status = Resp->StatusCode();
        Body = AsString(Resp->ContentAsBytes());
    });
    // Stop is called only after the handler is known to be running, so a request is really in
    // flight.
    ASSERT_TRUE(Entered.Wait());
    std::atomic<bool> Stopped{false};
    std::thread Stopper([&] {
        S->Server().Stop();
        Stopped = true;
    });
    // Stop has to wait for the handler; new connections are refused meanwhile.
    EXPECT_TRUE(WaitUntil([&] {
        try {
            TRawSocket Probe(S->Port());
            return false;
        } catch (const std::exception&) {
            return true;
        }
    }));
    // Stop is still waiting for the handler that is blocked in Release.Wait.
    EXPECT_FALSE(Stopped);
    // Opening the gate lets the handler write "finished" and return. Stop returns after that, and
    // the client gets the complete answer.
    Release.Open();
    Stopper.join();
    Client.join();
    EXPECT_EQ(200, Status);
    EXPECT_EQ("finished", Body);
}

TEST(HttpServer, ManyClientsAtOnceEachGetTheirOwnAnswers) {
    TTestServer S;
    S.Module().On("echo", Echo);
    std::atomic<int> Wrong{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 8; ++T)
        Threads.emplace_back([&, T] {
            for (int I = 0; I < 25; ++I) {
                // Each body starts with "T/I" and is padded with (T * 997 + I) % 5000 'p' bytes.
                // For example, T = 3, I = 4 gives 2995. Bodies therefore differ in content and
                // length, and an answer sent to the wrong request cannot match.
                const std::string Body = std::to_string(T) + "/" + std::to_string(I) + Repeat('p', (T * 997 + I) % 5000);
                try {
                    if (AsString(S.Send("POST", "echo", Body)->ContentAsBytes()) != "POST:" + Body) ++Wrong;
                } catch (const std::exception&) {
                    // Exceptions are counted here instead of leaving the thread, because an
                    // exception that escaped a std::thread would terminate the whole test run.
                    ++Wrong;
                }
            }
        });
    for (auto& T : Threads) T.join();
    EXPECT_EQ(0, Wrong);
}

TEST(HttpClient, TimeoutRaisesATimeoutException) {
    TTestServer S;
    TGate Release;
    S.Module().On("slow", [&](THttpServerContext& C) {
        Release.Wait();
        Write(C, "late");
    });
    // A client timeout of 200 ms expires while the handler is blocked, well before LongWait.
    EXPECT_THROW(S.Send("POST", "slow", "", {}, 200), EHttpTimeoutException);
    // Opening the gate after the throw lets the blocked handler finish. Otherwise it would wait
    // out LongWait in Release.Wait while the server shuts down.
    Release.Open();
}

TEST(HttpClient, TransportFailuresRaiseClearExceptions) {
    int FreePort;
    {
        // A server is started and destroyed only to learn a port that was free a moment ago. After
        // this block nothing listens there, so connecting should be refused.
        THttpServer Probe;
        Probe.Start();
        FreePort = Probe.Port();
    }
    THttpClient Client;
    auto Req = Client.CreateRequest();
    Req->SetUri("http://127.0.0.1:" + std::to_string(FreePort) + "/q");
    try {
        Client.Send(*Req);
        FAIL() << "no exception";
    } catch (const EHttpTimeoutException& E) {
        FAIL() << "refused is no time-out: " << E.what();
    } catch (const EHttpClientException& E) {
        EXPECT_NE(std::string::npos, std::string(E.what()).find("Cannot connect to 127.0.0.1:")) << E.what();
    }
    // These URIs are an https scheme, text that is no URI, a missing scheme and an empty host.
    // Each must be rejected with a client exception.
    for (const std::string Uri : {"https://127.0.0.1:1/q", "not a uri", "127.0.0.1:80/x", "http://:80/"}) {
        Req->SetUri(Uri);
        EXPECT_THROW(Client.Send(*Req), EHttpClientException) << Uri;
    }
}

TEST(HttpClient, AServerThatDiesMidBodyIsAClientException) {
    // A server that announces more than it sends and closes.
    int Port;
    int ListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    {
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding to the loopback address with port 0 lets the system pick a free port, which
        // getsockname then reports.
        ASSERT_EQ(0, ::bind(ListenFd, reinterpret_cast<sockaddr*>(&A), sizeof A));
        socklen_t L = sizeof A;
        ::getsockname(ListenFd, reinterpret_cast<sockaddr*>(&A), &L);
        Port = ntohs(A.sin_port);
        ::listen(ListenFd, 1);
    }
    std::thread Fake([&] {
        const int Fd = ::accept(ListenFd, nullptr, nullptr);
        char Buf[4096];
        ::recv(Fd, Buf, sizeof Buf, 0);
        // The response announces 100 bytes but sends only 10 before closing.
        const std::string Answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b";
        ::send(Fd, Answer.data(), Answer.size(), MSG_NOSIGNAL);
        ::close(Fd);
    });
    THttpClient Client;
    auto Req = Client.CreateRequest();
    Req->SetUri("http://127.0.0.1:" + std::to_string(Port) + "/x");
    // The head arrives whole, so Send succeeds. The missing 90 bytes only show up when the body is
    // read.
    auto Resp = Client.Send(*Req);
    EXPECT_EQ(200, Resp->StatusCode());
    EXPECT_THROW(Resp->ContentAsBytes(), EHttpClientException);
    // The fake server's thread is joined before the listening socket it uses is closed.
    Fake.join();
    ::close(ListenFd);
}

TEST(HttpClient, DecodedContentStreamInflatesWhileReading) {
    TTestServer S;
    std::string Original;
    for (int I = 0; I < 20000; ++I) Original += "row " + std::to_string(I) + ";";
    // compressBound gives the largest output compress2 can produce. The buffer is shrunk to the
    // real PackedSize afterwards.
    std::string Packed(compressBound(Original.size()), '\0');
    uLongf PackedSize = Packed.size();
    ASSERT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(Packed.data()), &PackedSize,
                              reinterpret_cast<const Bytef*>(Original.data()), Original.size(), Z_DEFAULT_COMPRESSION));
    Packed.resize(PackedSize);
    S.Module().On("deflate", [&](THttpServerContext& C) {
        C.Response().SetChunked(true);
        C.Response().SetContentEncoding("deflate");
        Write(C, Packed);
    });
    S.Module().On("broken", [&](THttpServerContext& C) {
        // The capitalised name still selects the deflate decoder, as the decompression error
        // expected below shows.
        C.Response().SetContentEncoding("Deflate");
        Write(C, "this is not zlib data");
    });
    auto Resp = S.Send("GET", "deflate");
    // Reading in 1000-byte pieces makes the stream inflate across many small reads, not in one
    // pass.
    EXPECT_EQ(Original, ReadAll(Resp->DecodedContentStream(), 1000));
    auto Raw = S.Send("GET", "deflate");
    // ContentStream returns the bytes exactly as sent, without inflating them.
    EXPECT_EQ(Packed, ReadAll(Raw->ContentStream()));
    auto Bad = S.Send("GET", "broken");
    EXPECT_THROW(ReadAll(Bad->DecodedContentStream()), Rtl::EZDecompressionError);
}
