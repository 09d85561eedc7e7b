// A deliberately small HTTP/1.1 client over a plain socket for black-box tests of the server: it
// sends exactly the bytes a test asks for (garbage included) and reports the answer as it came,
// without inflating or reinterpreting anything, so tests see the wire and not a client's view of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QuorvelTest {

using TByteString = std::string;  // raw bytes

struct TRawResponse {
    int Status = 0;
    std::map<std::string, std::string> Headers;  // names in lower case
    TByteString Body;                             // after undoing chunking, never inflated
    bool Chunked = false;
    bool Closed = false;                          // the server closed the connection after it

    std::string Header(const std::string& Name) const;
    bool Has(const std::string& Name) const { return Headers.count(Name) != 0; }
};

// "http://HOST:PORT/PATH" split into its parts.
struct TUrl {
    std::string Host;
    int Port = 0;
    std::string Path;  // starts with "/", no trailing "/"
    static TUrl Parse(const std::string& Url);
};

class TRawHttp {
public:
    TRawHttp(std::string Host, int Port);
    explicit TRawHttp(const TUrl& Url) : TRawHttp(Url.Host, Url.Port) {}
    ~TRawHttp();
    TRawHttp(const TRawHttp&) = delete;
    TRawHttp& operator=(const TRawHttp&) = delete;

    // Sends one request on the kept-alive connection (reconnecting when the server closed it) and
    // reads its whole answer. Header names are sent as given; Content-Length is added for a body.
    TRawResponse Request(const std::string& Method, const std::string& Target,
                         const std::vector<std::pair<std::string, std::string>>& Headers = {},
                         const TByteString& Body = {});
    // Sends bytes as they are and reads one answer, or none when the server just closes
    // (Status stays 0 then).
    TRawResponse SendRaw(const TByteString& Bytes);
    // Sends bytes and closes the sending side at once, without waiting for anything.
    void SendAndDrop(const TByteString& Bytes);
    // Reads the answer's head and then stops reading: the caller drops the connection mid-body.
    int RequestHeadOnly(const std::string& Method, const std::string& Target,
                        const std::vector<std::pair<std::string, std::string>>& Headers,
                        const TByteString& Body);
    void Close();

    std::chrono::milliseconds Timeout{20000};

private:
    void Connect();
    void WriteAll(const TByteString& Bytes);
    bool ReadMore();  // false at end of stream
    std::string ReadLine();
    TByteString ReadExactly(std::size_t N);
    TRawResponse ReadResponse();

    std::string FHost;
    int FPort;
    int FSocket = -1;
    TByteString FBuffer;  // bytes received and not yet consumed
    std::size_t FReceived = 0;  // bytes received for the request under way
};

// "Basic base64(user:password)"
std::string BasicAuth(const std::string& User, const std::string& Password);

// Inflates a zlib-format body; throws std::runtime_error when it is not one.
TByteString Inflate(const TByteString& Body);

// The request body of the SQL commands: the SQL text and parameters, in the wire layout.
class TParamBody {
public:
    explicit TParamBody(const std::string& Sql);
    TParamBody& Integer(const std::string& Name, std::int32_t Value);
    TParamBody& Text(const std::string& Name, const std::string& Value);
    TParamBody& Null(const std::string& Name, std::uint8_t TypeCode);
    TParamBody& Raw(const TByteString& Bytes);  // appended as they are (malformed bodies)
    const TByteString& Bytes() const { return FBytes; }
    operator const TByteString&() const { return FBytes; }

private:
    TByteString FBytes;
};

void PutInt32(TByteString& Out, std::int32_t V);

// A decoded result body: field definitions (when present), rows of raw values and the error
// entity's text when the body carries one. Values are the bytes of each value record; a null is
// std::nullopt-like: Nulls[r][c] is true.
struct TFieldDefRec {
    std::string Name;
    int DataType = 0;
    std::int32_t Precision = 0;
    std::int32_t Size = 0;
    bool Required = false;
    friend bool operator==(const TFieldDefRec&, const TFieldDefRec&) = default;
};
struct TDecodedResult {
    std::vector<TFieldDefRec> Fields;
    std::vector<std::vector<TByteString>> Rows;
    std::vector<std::vector<bool>> Nulls;
    bool HasError = false;
    std::string Error;
    bool Malformed = false;
};
enum class TBodyKind { Fields, Data, DataFields };
// Decodes Body; ColumnCount is needed for Data bodies (the row stream carries no definitions).
TDecodedResult DecodeResult(const TByteString& Body, TBodyKind Kind, int ColumnCount = 0);

// Reads little-endian integers out of a value.
std::int32_t AsInt32(const TByteString& V);
std::int64_t AsInt64(const TByteString& V);
// An integer value of 1, 2, 4 or 8 bytes, sign-extended.
std::int64_t AsInt(const TByteString& V);
// The text of an ftString value (bytes up to the first zero).
std::string AsCString(const TByteString& V);

}  // namespace QuorvelTest
