// Bad input from outside: malformed request bodies, garbage and half requests on the socket.
// Each is answered (or the connection dropped) and the server goes on serving.
#include <gtest/gtest.h>

#include "bb_fixture.h"

using namespace QuorvelTest;

namespace {

class Robustness : public ::testing::Test {
protected:
    Robustness() : Db(TDbKind::SQLite), Server(Db.Url()) {}
    // ExpectServing posts without qvl-db-id, so it creates a new instance and shows the server
    // still answers queries.
    void ExpectServing() {
        auto R = Server.Post("open", {}, TParamBody("SELECT 1"));
        EXPECT_EQ(R.Status, 200);
        EXPECT_EQ(DecodeResult(R.Body, TBodyKind::Data, 1).Rows.size(), 1u);
    }
    TTestDatabase Db;
    TServer Server;
};

TEST_F(Robustness, MalformedBodies) {
    const std::string Id = Server.NewInstance();
    TByteString Negative, TooLong, HugeClaim;
    PutInt32(Negative, -5);
    PutInt32(TooLong, 100);
    TooLong += "SELECT 1";
    PutInt32(HugeClaim, 0x7FFFFFFF);
    TByteString CutParam = TParamBody("SELECT :a").Bytes() + std::string("\x01\0\0\0a\x03\0\x04\0\0\0\x05", 12);
    TByteString BadType = TParamBody("SELECT :a").Bytes() + std::string("\x01\0\0\0a\xFA\0\x00\0\0\0", 11);
    // Every body is sent to the four commands that read one, with and without chunking. Each must
    // give a plain-text 500, so the failure is found before any answer starts.
    const std::vector<std::pair<const char*, TByteString>> Bodies{
        {"empty", ""}, {"two bytes", "\x01\x02"}, {"negative length", Negative}, {"length past the end", TooLong},
        {"huge length", HugeClaim}, {"cut parameter", CutParam}, {"unknown type code", BadType},
    };
    for (auto& [Name, Body] : Bodies)
        for (const char* Command : {"open", "openfields", "fields", "execute"})
            for (const char* Te : {"", "chunked"}) {
                THeaders H{{"qvl-db-id", Id}};
                if (*Te) H.emplace_back("te", Te);
                auto R = Server.Post(Command, H, Body);
                EXPECT_EQ(R.Status, 500) << Name << " " << Command << " " << Te;
                EXPECT_EQ(R.Header("content-type").rfind("text/plain", 0), 0u) << Name << " " << Command;
            }
    // A body of exactly four zero bytes is an empty SQL text: the driver's answer decides.
    auto Empty = Server.Post("execute", {{"qvl-db-id", Id}}, std::string(4, '\0'));
    EXPECT_TRUE(Empty.Status == 200 || Empty.Status == 500) << Empty.Status;
    ExpectServing();
}

TEST_F(Robustness, GarbageOnTheSocket) {
    const std::vector<TByteString> Garbage{
        std::string("\x00\x01\x02\xFF\xFE garbage\r\n\r\n", 17),
        "HELLO\r\n\r\n",
        "POST /quorvel HTTP/9.9\r\n\r\n",
        "POST /quorvel HTTP/1.1\r\nContent-Length: -4\r\n\r\n",
        "POST /quorvel HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "POST /quorvel HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZZ\r\n",
        "POST /quorvel HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n",
        "GET " + std::string(100000, '/') + " HTTP/1.1\r\n\r\n",
    };
    // Each byte string goes out on a new connection. A zero status is accepted without a check;
    // any other status must be an error code.
    for (auto& Bytes : Garbage) {
        TRawHttp Client(Server.Url());
        auto R = Client.SendRaw(Bytes);
        if (R.Status != 0) {
            EXPECT_GE(R.Status, 400) << Bytes.substr(0, 40);
        }
        ExpectServing();
    }
}

TEST_F(Robustness, HalfRequestsAndDroppedConnections) {
    const std::string Id = Server.NewInstance();
    const TByteString Body = TParamBody("SELECT 1");
    const std::string Head = "POST " + Server.Path("open") +
                             " HTTP/1.1\r\nHost: x\r\nAuthorization: " + BasicAuth("quorvel", "mirafold") +
                             "\r\nqvl-db-id: " + Id + "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n";
    // The cuts are 5 bytes, half the head, the whole head without its body, and the head plus
    // three body bytes. Each connection is closed before its request is complete.
    for (std::size_t Cut : {std::size_t(5), Head.size() / 2, Head.size(), Head.size() + 3}) {
        TRawHttp Client(Server.Url());
        Client.SendAndDrop((Head + Body).substr(0, Cut));
    }
    ExpectServing();
    // A whole request whose sender goes away at once: the answer has nobody to go to.
    for (int I = 0; I < 5; ++I) {
        TRawHttp Client(Server.Url());
        Client.SendAndDrop(Head + Body);
    }
    ExpectServing();
}

}  // namespace
