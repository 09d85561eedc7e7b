// The JSON writer and reader: documents written token by token read back by member names,
// unwanted members skipped whole, and malformed text or misuse refused with a clear error.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <quorvel/nubra/exceptions.h>
#include <quorvel/nubra/freeobj.h>
#include <quorvel/nubra/jsonreader.h>
#include <quorvel/nubra/jsonwriter.h>

using namespace Nubra;

namespace {

// The configuration document as the server writes it, with extra members a reader skips.
void WriteConfig(TJsonWriter& W, const std::string& Dialect) {
    // "config" sits between members before and after it, one holding a nested array and object, so
    // a reader must skip whole values to reach it.
    W.WriteBeginObject();
    W.WriteName("before");
    W.WriteBeginArray();
    W.WriteInteger(1);
    W.WriteBeginObject();
    W.WriteName("deep");
    W.WriteNull();
    W.WriteEndObject();
    W.WriteEndArray();
    W.WriteName("config");
    W.WriteBeginObject();
    W.WriteName("version");
    W.WriteInteger(3);
    W.WriteName("extra");
    W.WriteDouble(2.5);
    W.WriteName("sqldialect");
    W.WriteString(Dialect);
    W.WriteName("instancetimeout");
    W.WriteInteger(300000);
    W.WriteEndObject();
    W.WriteName("after");
    W.WriteBoolean(true);
    W.WriteEndObject();
}

struct TConfig {
    std::int64_t Version = 0, InstanceTimeout = 0;
    std::string Dialect;
};

// Reads it the way the client does: by names, skipping everything else.
TConfig ReadConfig(TJsonReader& R) {
    TConfig C;
    R.ReadBeginObject();
    while (R.HasNext()) {
        if (R.ReadName() != "config") {
            // SkipValue consumes the entire value after the name, nested containers included.
            R.SkipValue();
            continue;
        }
        R.ReadBeginObject();
        while (R.HasNext()) {
            const std::string Name = R.ReadName();
            if (Name == "version")
                C.Version = R.ReadInteger();
            else if (Name == "sqldialect")
                C.Dialect = R.ReadString();
            else if (Name == "instancetimeout")
                C.InstanceTimeout = R.ReadInteger();
            else
                R.SkipValue();
        }
        R.ReadEndObject();
    }
    R.ReadEndObject();
    // After the outer object nothing is left to read.
    EXPECT_EQ(jtEndOfDocument, R.Peek());
    return C;
}

}  // namespace

TEST(Json, ADocumentWrittenToAStreamReadsBackByName) {
    // The dialect string holds a quote, a backslash, a tab, a control character and multi-byte
    // UTF-8, each of which must be escaped or passed through and read back unchanged.
    const std::string Dialect = "sqlite \"3\" \\ \t\x01 \xC3\xA9\xE2\x82\xAC";
    Rtl::TMemoryStream Stream;
    TJsonWriter W(Stream);
    WriteConfig(W, Dialect);
    // Complete is true once the single top-level value has been closed.
    EXPECT_TRUE(W.Complete());
    // GetText has exactly as many bytes as went into the stream.
    EXPECT_EQ(static_cast<std::int64_t>(W.GetText().size()), Stream.GetSize());
    // Rewound so the reader starts at the first byte.
    Stream.SetPosition(0);
    TJsonReader R(Stream);
    const TConfig C = ReadConfig(R);
    EXPECT_EQ(3, C.Version);
    EXPECT_EQ(Dialect, C.Dialect);
    EXPECT_EQ(300000, C.InstanceTimeout);
}

TEST(Json, ScalarsAndArraysRoundTrip) {
    TJsonWriter W;
    W.WriteBeginArray();
    // Both int64 limits must come back exactly.
    W.WriteInteger(INT64_MIN);
    W.WriteInteger(INT64_MAX);
    W.WriteDouble(-0.1);
    W.WriteBoolean(false);
    W.WriteString("");
    W.WriteNull();
    W.WriteBeginArray();
    W.WriteEndArray();
    W.WriteEndArray();
    TJsonReader R(W.GetText());
    R.ReadBeginArray();
    EXPECT_EQ(INT64_MIN, R.ReadInteger());
    EXPECT_EQ(INT64_MAX, R.ReadInteger());
    EXPECT_DOUBLE_EQ(-0.1, R.ReadDouble());
    EXPECT_FALSE(R.ReadBoolean());
    EXPECT_EQ("", R.ReadString());
    R.ReadNull();
    R.ReadBeginArray();
    // HasNext is false both inside the empty array and after the last element of the outer one.
    EXPECT_FALSE(R.HasNext());
    R.ReadEndArray();
    EXPECT_FALSE(R.HasNext());
    R.ReadEndArray();
    EXPECT_EQ(jtEndOfDocument, R.Peek());
}

TEST(Json, MalformedTextIsRefusedWithAClearError) {
    // Each text must be refused when the reader is constructed. The cases are empty text, unclosed
    // or truncated structures, a missing value or colon, a partial literal, an invalid UTF-8 byte,
    // trailing text, single quotes, a leading zero, 100000 nested arrays, and numbers beyond the
    // double range.
    for (const std::string& Bad : std::vector<std::string>{"", "{", "{\"a\":}", "[1,2", "{\"a\" 1}", "nul", "\"\xff\"", "{} extra", "{'a':1}",
                                  "[01]", std::string(100000, '['), "1e400", "[-2e999]"}) {
        try {
            TJsonReader R(Bad);
            ADD_FAILURE() << "accepted: " << Bad.substr(0, 20);
        } catch (const EJsonReaderException& E) {
            // find returning 0 means the message begins with "Malformed JSON: ".
            EXPECT_EQ(0u, std::string(E.what()).find("Malformed JSON: ")) << E.what();
        }
    }
}

TEST(Json, ReadingAnotherKindOfTokenThanPresentIsRefused) {
    const auto Fails = [](const std::string& Text, const std::function<void(TJsonReader&)>& Steps) {
        TJsonReader R(Text);
        EXPECT_THROW(Steps(R), EJsonReaderException) << Text;
    };
    // A string is not an integer, nor is 1.5, nor is 18446744073709551615, which is 2^64 − 1 and
    // beyond int64.
    Fails("\"3\"", [](TJsonReader& R) { R.ReadInteger(); });
    Fails("1.5", [](TJsonReader& R) { R.ReadInteger(); });
    Fails("18446744073709551615", [](TJsonReader& R) { R.ReadInteger(); });
    Fails("[]", [](TJsonReader& R) { R.ReadBeginObject(); });
    // ReadInteger where a member name comes next.
    Fails("{\"a\":1}", [](TJsonReader& R) { R.ReadBeginObject(); R.ReadInteger(); });
    // ReadEndObject while a member is still unread.
    Fails("{\"a\":1}", [](TJsonReader& R) { R.ReadBeginObject(); R.ReadEndObject(); });
    // ReadName in an empty object.
    Fails("{}", [](TJsonReader& R) { R.ReadBeginObject(); R.ReadName(); });
    // SkipValue after the document has ended.
    Fails("{}", [](TJsonReader& R) { R.ReadBeginObject(); R.ReadEndObject(); R.SkipValue(); });
    // ReadEndObject where the open container is an array.
    Fails("[1]", [](TJsonReader& R) { R.ReadBeginArray(); R.ReadInteger(); R.ReadEndObject(); });
}

TEST(Json, WriterCallsOutOfOrderAreRefused) {
    // Each case must throw EJsonWriterException at the offending call. Each gets a fresh writer,
    // so one case's state cannot affect another.
    const std::vector<std::pair<std::string, std::function<void(TJsonWriter&)>>> Cases = {
        {"value without a name", [](TJsonWriter& W) { W.WriteBeginObject(); W.WriteInteger(1); }},
        {"name outside an object", [](TJsonWriter& W) { W.WriteName("a"); }},
        {"name inside an array", [](TJsonWriter& W) { W.WriteBeginArray(); W.WriteName("a"); }},
        {"two names", [](TJsonWriter& W) { W.WriteBeginObject(); W.WriteName("a"); W.WriteName("b"); }},
        {"end without begin", [](TJsonWriter& W) { W.WriteEndObject(); }},
        {"end of the wrong kind", [](TJsonWriter& W) { W.WriteBeginObject(); W.WriteEndArray(); }},
        {"name without value", [](TJsonWriter& W) { W.WriteBeginObject(); W.WriteName("a"); W.WriteEndObject(); }},
        {"second top-level value", [](TJsonWriter& W) { W.WriteNull(); W.WriteNull(); }},
        {"invalid UTF-8", [](TJsonWriter& W) { W.WriteString("\xC3("); }},
        {"NaN", [](TJsonWriter& W) { W.WriteDouble(std::nan("")); }},
    };
    for (const auto& [Name, Steps] : Cases) {
        TJsonWriter W;
        EXPECT_THROW(Steps(W), EJsonWriterException) << Name;
    }
}

// FreeObj takes its argument by reference, frees the object, and sets the raw pointer or
// unique_ptr to nullptr.
TEST(FreeObj, ClearsTheReference) {
    auto* Raw = new Rtl::TMemoryStream();
    FreeObj(Raw);
    EXPECT_EQ(nullptr, Raw);
    auto Owned = std::make_unique<Rtl::TMemoryStream>();
    FreeObj(Owned);
    EXPECT_EQ(nullptr, Owned);
}
