/*
 * Provides a minimal HTTP/1.1 client over a raw TCP socket for tests, plus helpers that build and
 * read a binary parameter and result format. TRawHttp keeps one connection and a receive buffer
 * FBuffer: ReadMore fills the buffer from the socket, ReadLine and ReadExactly consume from it,
 * and ReadResponse uses both to parse the status line, headers and a content-length or chunked
 * body. Request reuses a kept-alive socket and retries once on a fresh one, while SendRaw,
 * SendAndDrop and RequestHeadOnly always connect anew. TParamBody writes little-endian,
 * length-prefixed fields, and DecodeResult and the As functions read them back.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace QuorvelTest {

namespace {

std::string Lower(std::string S) {
    // Header names are stored in lower case so lookups ignore case.
    for (auto& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return S;
}

std::string Trim(const std::string& S) {
    // Strips leading spaces and tabs, and trailing spaces, tabs and CR. An all-blank string gives
    // an empty result.
    auto B = S.find_first_not_of(" \t");
    if (B == std::string::npos) return {};
    auto E = S.find_last_not_of(" \t\r");
    return S.substr(B, E - B + 1);
}

}  // namespace

std::string TRawResponse::Header(const std::string& Name) const {
    // A missing header yields an empty string, just like a header sent with an empty value.
    auto It = Headers.find(Lower(Name));
    return It == Headers.end() ? std::string() : It->second;
}

TUrl TUrl::Parse(const std::string& Url) {
    const std::string Scheme = "http://";
    if (Url.compare(0, Scheme.size(), Scheme) != 0) throw std::runtime_error("not an http URL: " + Url);
    auto Rest = Url.substr(Scheme.size());
    auto Slash = Rest.find('/');
    auto HostPort = Rest.substr(0, Slash);
    TUrl R;
    R.Path = Slash == std::string::npos ? std::string() : Rest.substr(Slash);
    while (!R.Path.empty() && R.Path.back() == '/') R.Path.pop_back();
    auto Colon = HostPort.rfind(':');
    if (Colon == std::string::npos) throw std::runtime_error("URL without port: " + Url);
    R.Host = HostPort.substr(0, Colon);
    R.Port = std::stoi(HostPort.substr(Colon + 1));
    return R;
}

TRawHttp::TRawHttp(std::string Host, int Port) : FHost(std::move(Host)), FPort(Port) {}

TRawHttp::~TRawHttp() { Close(); }

void TRawHttp::Close() {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
    FBuffer.clear();
}

void TRawHttp::Connect() {
    Close();
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FSocket < 0) throw std::runtime_error("socket failed");
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(static_cast<std::uint16_t>(FPort));
    // The host must be a numeric IPv4 address, because inet_pton is used and no name lookup is
    // done.
    if (::inet_pton(AF_INET, FHost.c_str(), &Addr.sin_addr) != 1) throw std::runtime_error("bad host " + FHost);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0)
        throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
    // TCP_NODELAY sends small writes at once instead of holding them back under Nagle's algorithm.
    int One = 1;
    ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
}

void TRawHttp::WriteAll(const TByteString& Bytes) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        // send may write only part of the data, so this loops. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE.
        auto N = ::send(FSocket, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
        if (N <= 0) throw std::runtime_error("send failed");
        Done += static_cast<std::size_t>(N);
    }
}

bool TRawHttp::ReadMore() {
    pollfd P{FSocket, POLLIN, 0};
    // Throws when no data arrives within Timeout. A false return means the peer closed or recv
    // failed. FReceived counts bytes since the last Request so that Request can tell whether a
    // reply had begun.
    int Ready = ::poll(&P, 1, static_cast<int>(Timeout.count()));
    if (Ready == 0) throw std::runtime_error("timed out waiting for the server");
    char Chunk[65536];
    auto N = ::recv(FSocket, Chunk, sizeof Chunk, 0);
    if (N <= 0) return false;
    FReceived += static_cast<std::size_t>(N);
    FBuffer.append(Chunk, static_cast<std::size_t>(N));
    return true;
}

std::string TRawHttp::ReadLine() {
    for (;;) {
        // Lines end with CRLF, which is dropped. Bytes after the line stay in FBuffer for the next
        // read.
        auto Pos = FBuffer.find("\r\n");
        if (Pos != std::string::npos) {
            auto Line = FBuffer.substr(0, Pos);
            FBuffer.erase(0, Pos + 2);
            return Line;
        }
        if (!ReadMore()) throw std::runtime_error("connection closed inside a line");
    }
}

TByteString TRawHttp::ReadExactly(std::size_t N) {
    while (FBuffer.size() < N)
        if (!ReadMore()) throw std::runtime_error("connection closed inside a body");
    auto Out = FBuffer.substr(0, N);
    FBuffer.erase(0, N);
    return Out;
}

TRawResponse TRawHttp::ReadResponse() {
    TRawResponse R;
    // A connection that closes before any byte arrives gives Closed with Status 0. Request takes
    // that as a kept-alive socket the server has dropped.
    if (FBuffer.empty() && !ReadMore()) {
        R.Closed = true;
        return R;
    }
    auto StatusLine = ReadLine();
    if (StatusLine.compare(0, 5, "HTTP/") != 0) throw std::runtime_error("bad status line: " + StatusLine);
    // The code is read at fixed offset 9, so "HTTP/1.1 200 OK" gives 200.
    R.Status = std::stoi(StatusLine.substr(9, 3));
    for (;;) {
        auto Line = ReadLine();
        if (Line.empty()) break;
        auto Colon = Line.find(':');
        if (Colon == std::string::npos) throw std::runtime_error("bad header line: " + Line);
        R.Headers[Lower(Line.substr(0, Colon))] = Trim(Line.substr(Colon + 1));
    }
    if (Lower(R.Header("transfer-encoding")) == "chunked") {
        R.Chunked = true;
        for (;;) {
            auto SizeLine = ReadLine();
            // Chunk sizes are hexadecimal, so "1a" means 26 bytes; stoul stops at a ';' extension.
            auto Size = std::stoul(SizeLine, nullptr, 16);
            if (Size == 0) {
                // Trailer lines are read and discarded up to the empty line.
                while (!ReadLine().empty()) {}
                break;
            }
            R.Body += ReadExactly(Size);
            // Consumes the CRLF that follows each chunk's data.
            ReadExactly(2);
        }
    } else if (R.Has("content-length")) {
        // Without a length and without chunking, the body is left empty and nothing more is read.
        R.Body = ReadExactly(std::stoul(R.Header("content-length")));
    }
    if (Lower(R.Header("connection")) == "close") {
        R.Closed = true;
        Close();
    }
    return R;
}

TRawResponse TRawHttp::Request(const std::string& Method, const std::string& Target,
                               const std::vector<std::pair<std::string, std::string>>& Headers,
                               const TByteString& Body) {
    std::string Head = Method + " " + Target + " HTTP/1.1\r\nHost: " + FHost + ":" + std::to_string(FPort) + "\r\n";
    for (auto& [N, V] : Headers) Head += N + ": " + V + "\r\n";
    // Content-Length is sent for any non-empty body and always for POST, so an empty POST carries
    // 0.
    if (!Body.empty() || Method == "POST") Head += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
    Head += "\r\n";
    // A kept-alive connection may have been closed by the server meanwhile: then, and only when
    // nothing of an answer arrived, the request goes again on a new connection.
    const bool Reused = FSocket >= 0;
    if (!Reused) Connect();
    FReceived = 0;
    try {
        WriteAll(Head + Body);
        auto R = ReadResponse();
        // A zero status on a reused socket means it closed silently, so control falls through to a
        // single retry.
        if (R.Status != 0 || !Reused) return R;
    } catch (...) {
        Close();
        // Errors are rethrown unless this was a reused socket that had received nothing yet.
        if (!Reused || FReceived > 0) throw;
    }
    Connect();
    WriteAll(Head + Body);
    return ReadResponse();
}

TRawResponse TRawHttp::SendRaw(const TByteString& Bytes) {
    Connect();
    WriteAll(Bytes);
    try {
        // Any parse or read failure is reported as a closed response instead of an exception.
        return ReadResponse();
    } catch (const std::exception&) {
        TRawResponse R;
        R.Closed = true;
        Close();
        return R;
    }
}

void TRawHttp::SendAndDrop(const TByteString& Bytes) {
    Connect();
    WriteAll(Bytes);
    Close();
}

int TRawHttp::RequestHeadOnly(const std::string& Method, const std::string& Target,
                              const std::vector<std::pair<std::string, std::string>>& Headers,
                              const TByteString& Body) {
    Connect();
    std::string Head = Method + " " + Target + " HTTP/1.1\r\nHost: " + FHost + "\r\n";
    for (auto& [N, V] : Headers) Head += N + ": " + V + "\r\n";
    Head += "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n";
    WriteAll(Head + Body);
    // Only the status line is read. The rest of the reply stays in FBuffer until the next Connect
    // clears it.
    auto StatusLine = ReadLine();
    return std::stoi(StatusLine.substr(9, 3));
}

std::string BasicAuth(const std::string& User, const std::string& Password) {
    // Base64-encodes "User:Password" three bytes at a time. A leftover of one byte adds "==" and
    // two bytes add "=", so "u:pw" (4 bytes) ends in "==".
    static const char* Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string In = User + ":" + Password, Out;
    std::size_t I = 0;
    for (; I + 2 < In.size(); I += 3) {
        std::uint32_t V = (std::uint8_t(In[I]) << 16) | (std::uint8_t(In[I + 1]) << 8) | std::uint8_t(In[I + 2]);
        for (int S = 18; S >= 0; S -= 6) Out += Alphabet[(V >> S) & 63];
    }
    if (I + 1 == In.size()) {
        std::uint32_t V = std::uint8_t(In[I]) << 16;
        Out += Alphabet[(V >> 18) & 63];
        Out += Alphabet[(V >> 12) & 63];
        Out += "==";
    } else if (I + 2 == In.size()) {
        std::uint32_t V = (std::uint8_t(In[I]) << 16) | (std::uint8_t(In[I + 1]) << 8);
        Out += Alphabet[(V >> 18) & 63];
        Out += Alphabet[(V >> 12) & 63];
        Out += Alphabet[(V >> 6) & 63];
        Out += "=";
    }
    return "Basic " + Out;
}

// Expects zlib-wrapped data, as inflateInit does. The loop ends at stream end, or once all input
// is used and the last chunk came out short of full. A stream without its end marker throws.
TByteString Inflate(const TByteString& Body) {
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) throw std::runtime_error("inflateInit failed");
    TByteString Out;
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Body.data()));
    Z.avail_in = static_cast<uInt>(Body.size());
    char Chunk[65536];
    int Rc;
    do {
        Z.next_out = reinterpret_cast<Bytef*>(Chunk);
        Z.avail_out = sizeof Chunk;
        Rc = inflate(&Z, Z_NO_FLUSH);
        if (Rc != Z_OK && Rc != Z_STREAM_END) {
            inflateEnd(&Z);
            throw std::runtime_error("not a zlib stream");
        }
        Out.append(Chunk, sizeof Chunk - Z.avail_out);
    } while (Rc != Z_STREAM_END && (Z.avail_in > 0 || Z.avail_out == 0));
    inflateEnd(&Z);
    if (Rc != Z_STREAM_END) throw std::runtime_error("truncated zlib stream");
    return Out;
}

void PutInt32(TByteString& Out, std::int32_t V) {
    // Writes the value little-endian, low byte first.
    auto U = static_cast<std::uint32_t>(V);
    for (int I = 0; I < 4; ++I) Out += static_cast<char>((U >> (8 * I)) & 0xFF);
}

TParamBody::TParamBody(const std::string& Sql) {
    // The body starts with the length-prefixed SQL text. Each parameter then appends the name
    // length, name, type byte, null flag, value length and value.
    PutInt32(FBytes, static_cast<std::int32_t>(Sql.size()));
    FBytes += Sql;
}

TParamBody& TParamBody::Integer(const std::string& Name, std::int32_t Value) {
    PutInt32(FBytes, static_cast<std::int32_t>(Name.size()));
    FBytes += Name;
    FBytes += static_cast<char>(3);  // ftInteger
    FBytes += static_cast<char>(0);
    PutInt32(FBytes, 4);
    PutInt32(FBytes, Value);
    return *this;
}

TParamBody& TParamBody::Text(const std::string& Name, const std::string& Value) {
    PutInt32(FBytes, static_cast<std::int32_t>(Name.size()));
    FBytes += Name;
    FBytes += static_cast<char>(1);  // ftString
    FBytes += static_cast<char>(0);
    PutInt32(FBytes, static_cast<std::int32_t>(Value.size()));
    FBytes += Value;
    return *this;
}

TParamBody& TParamBody::Null(const std::string& Name, std::uint8_t TypeCode) {
    PutInt32(FBytes, static_cast<std::int32_t>(Name.size()));
    FBytes += Name;
    FBytes += static_cast<char>(TypeCode);
    // The null flag is 1 and the value length 0, with no value bytes.
    FBytes += static_cast<char>(1);
    PutInt32(FBytes, 0);
    return *this;
}

TParamBody& TParamBody::Raw(const TByteString& Bytes) {
    // Bytes are appended unchanged, with no length prefix.
    FBytes += Bytes;
    return *this;
}

namespace {

// Reads the result stream; every read checks the bytes are there.
class TReader {
public:
    // DecodeResult calls Has before each read. AsInt32 throws when fewer than 4 bytes remain.
    explicit TReader(const TByteString& B) : FB(B) {}
    bool AtEnd() const { return FPos >= FB.size(); }
    bool Has(std::size_t N) const { return FB.size() - FPos >= N; }
    std::int32_t Int32() {
        auto V = AsInt32(FB.substr(FPos, 4));
        FPos += 4;
        return V;
    }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(FB[FPos++]); }
    TByteString Bytes(std::size_t N) {
        auto S = FB.substr(FPos, N);
        FPos += N;
        return S;
    }

private:
    const TByteString& FB;
    std::size_t FPos = 0;
};

bool ReadError(TReader& R, TDecodedResult& Out) {
    // Reads a length-prefixed error text. A missing or short length marks the result Malformed and
    // returns false.
    if (!R.Has(4)) return Out.Malformed = true, false;
    auto Len = R.Int32();
    if (Len < 0 || !R.Has(static_cast<std::size_t>(Len))) return Out.Malformed = true, false;
    Out.HasError = true;
    Out.Error = R.Bytes(static_cast<std::size_t>(Len));
    return true;
}

}  // namespace

TDecodedResult DecodeResult(const TByteString& Body, TBodyKind Kind, int ColumnCount) {
    TDecodedResult Out;
    TReader R(Body);
    // Fields and DataFields bodies begin with field definitions, each a name length, name, type
    // byte, precision, size and required byte. A -1 length is the end marker and -2 introduces an
    // error text. A Fields body must end without the marker, while DataFields must contain it, and
    // its row data then uses the field count as ColumnCount.
    if (Kind != TBodyKind::Data) {
        for (;;) {
            if (R.AtEnd()) {
                if (Kind == TBodyKind::DataFields) Out.Malformed = true;  // marker missing
                return Out;
            }
            if (!R.Has(4)) return Out.Malformed = true, Out;
            auto Len = R.Int32();
            if (Len == -1) break;
            if (Len == -2) return ReadError(R, Out), Out;
            // The extra 10 bytes are the type byte, two int32s and the required byte that follow
            // the name.
            if (Len < 0 || !R.Has(static_cast<std::size_t>(Len) + 10)) return Out.Malformed = true, Out;
            TFieldDefRec F;
            F.Name = R.Bytes(static_cast<std::size_t>(Len));
            F.DataType = R.Byte();
            F.Precision = R.Int32();
            F.Size = R.Int32();
            F.Required = R.Byte() != 0;
            Out.Fields.push_back(F);
        }
        if (Kind == TBodyKind::Fields) return Out.Malformed = true, Out;  // no marker in "fields"
        ColumnCount = static_cast<int>(Out.Fields.size());
    }
    // Each row is ColumnCount length-prefixed values. A zero length is stored as an empty value
    // and flagged null, and -2 in place of a length ends with an error.
    while (!R.AtEnd()) {
        std::vector<TByteString> Row;
        std::vector<bool> Nulls;
        for (int C = 0; C < ColumnCount; ++C) {
            if (!R.Has(4)) return Out.Malformed = true, Out;
            auto Len = R.Int32();
            if (Len == -2) return ReadError(R, Out), Out;
            if (Len < 0 || !R.Has(static_cast<std::size_t>(Len))) return Out.Malformed = true, Out;
            Row.push_back(R.Bytes(static_cast<std::size_t>(Len)));
            Nulls.push_back(Len == 0);
        }
        Out.Rows.push_back(std::move(Row));
        Out.Nulls.push_back(std::move(Nulls));
        // With no columns, one empty row is recorded and the loop stops, because a row would
        // consume no bytes.
        if (ColumnCount == 0) break;
    }
    return Out;
}

std::int32_t AsInt32(const TByteString& V) {
    if (V.size() < 4) throw std::runtime_error("value shorter than 4 bytes");
    std::uint32_t U = 0;
    // Little-endian; bytes beyond the first four are ignored.
    for (int I = 3; I >= 0; --I) U = (U << 8) | static_cast<std::uint8_t>(V[I]);
    return static_cast<std::int32_t>(U);
}

std::int64_t AsInt64(const TByteString& V) {
    if (V.size() < 8) throw std::runtime_error("value shorter than 8 bytes");
    std::uint64_t U = 0;
    for (int I = 7; I >= 0; --I) U = (U << 8) | static_cast<std::uint8_t>(V[I]);
    return static_cast<std::int64_t>(U);
}

std::int64_t AsInt(const TByteString& V) {
    switch (V.size()) {
        // One- and two-byte values are sign-extended, so a single 0xFF byte gives -1.
        case 1: return static_cast<std::int8_t>(V[0]);
        case 2: return static_cast<std::int16_t>(static_cast<std::uint8_t>(V[0]) | (static_cast<std::uint8_t>(V[1]) << 8));
        case 4: return AsInt32(V);
        case 8: return AsInt64(V);
        default: throw std::runtime_error("not an integer value of " + std::to_string(V.size()) + " bytes");
    }
}

// Returns the text up to the first NUL, or the whole string when there is none.
std::string AsCString(const TByteString& V) { return V.substr(0, V.find('\0')); }

}  // namespace QuorvelTest
