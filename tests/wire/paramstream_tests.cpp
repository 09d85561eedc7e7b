// The parameter stream: written from TParams, read into driver parameters, and the reader's
// answer to every malformed body.
#include <gtest/gtest.h>

#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/paramstream.h>
#include <quorvel/data/params.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/datetime.h>

#include "wire/wire_bytes.h"

using namespace Quorvel;
using namespace QuorvelTest;

namespace {

// Options used by default below: raw memos off and server version 3, the one combination in the
// memo test that sends memos as the UTF-8 codes 200 and 201.
const TParamStreamOptions Version3{false, 3};

// Runs the writer over a 64-byte buffer, so longer bodies cross a flush. The final Flush is
// required because bytes still held in the writer would otherwise be missing from Out.
Rtl::TBytes WriteBody(std::string_view Sql, const Data::TParams* Params, TParamStreamOptions Options = Version3) {
    Rtl::TBytesStream Out;
    TWireWriter W(Out, 64);
    WriteParamStream(W, Sql, Params, Options);
    W.Flush();
    return Out.Bytes();
}

// What the reader hands back for one body: the SQL text, and the parameters in the form the driver
// receives them.
struct TReadBody {
    std::string Sql;
    Morvith::TDBParams Params;
};

// Piece caps each Read of the stream. The default of 1<<20 (1048576) bytes hands small bodies over
// at once, while tests pass 1, 2 or 3 to force reads across field boundaries. The SQL is read
// first because it comes before the parameter records in the body.
TReadBody ReadBody(const Rtl::TBytes& Body, std::int64_t Piece = 1 << 20) {
    TTrickleStream In(Body, Piece);
    TWireReader R(In);
    TReadBody Result;
    Result.Sql = ReadParamStreamSql(R);
    Result.Params = ReadParamRecords(R);
    return Result;
}

// Thirty bytes long, which is the 0x1E in the worked example's first length.
const char* const ExampleSql = "SELECT * FROM T WHERE ID = :id";

}  // namespace

// Traced: 4 bytes of SQL length 30, the 30 bytes of SQL, name length 2, the name "id", type code
// 3, IsNull 0, value length 4 and the integer 5, all integers little-endian: 4+30+4+2+1+1+4+4 =
// 50.
TEST(ParamStream, WorkedExampleIsFiftyBytes) {
    Data::TParams Params;
    Params.CreateParam(Data::ftInteger, "id", Data::ptInput)->SetAsInteger(5);
    const Rtl::TBytes Body = WriteBody(ExampleSql, &Params);
    const Rtl::TBytes Expected = TBody()
                                     .Raw({0x1E, 0x00, 0x00, 0x00})
                                     .Str(ExampleSql)
                                     .Raw({0x02, 0x00, 0x00, 0x00, 0x69, 0x64, 0x03, 0x00})
                                     .Raw({0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00});
    ASSERT_EQ(Expected.size(), 50u);
    EXPECT_EQ(Body, Expected);

    // A piece size of 1 makes the reader take every field a byte at a time.
    const TReadBody R = ReadBody(Body, 1);
    EXPECT_EQ(R.Sql, ExampleSql);
    ASSERT_EQ(R.Params.size(), 1u);
    EXPECT_EQ(R.Params[0].Name(), "id");
    EXPECT_EQ(R.Params[0].DataType(), Data::ftInteger);
    EXPECT_EQ(R.Params[0].Value().ToInteger(), 5);
}

// A null parameter still writes its full value record: IsNull is 1, yet length 4 and four zero
// bytes follow, and the reader turns the record back into a null of the same type.
TEST(ParamStream, NullIntegerStillCarriesItsValue) {
    Data::TParams Params;
    Data::TParam* P = Params.CreateParam(Data::ftInteger, "id", Data::ptInput);
    P->SetValue(Rtl::Variant::Null());
    const Rtl::TBytes Body = WriteBody(ExampleSql, &Params);
    EXPECT_EQ(Body, TBody().Text(ExampleSql).Text("id").U8(3).U8(1).I32(4).I32(0).Bytes());

    const TReadBody R = ReadBody(Body);
    ASSERT_EQ(R.Params.size(), 1u);
    EXPECT_EQ(R.Params[0].DataType(), Data::ftInteger);
    EXPECT_TRUE(R.Params[0].Value().IsNull());
}

TEST(ParamStream, EmptyBodies) {
    // Four zero bytes: the empty text, no parameters.
    const TReadBody R = ReadBody(TBody().I32(0));
    EXPECT_EQ(R.Sql, "");
    EXPECT_TRUE(R.Params.empty());
    // A statement without parameters sends its text only; an empty TParams the same.
    Data::TParams None;
    // A null pointer and an empty TParams give identical bytes, so the reader meets the end of
    // data right after the SQL and returns no parameters.
    EXPECT_EQ(WriteBody("SELECT 1", nullptr), TBody().Text("SELECT 1").Bytes());
    EXPECT_EQ(WriteBody("SELECT 1", &None), TBody().Text("SELECT 1").Bytes());
    EXPECT_TRUE(ReadBody(WriteBody("SELECT 1", nullptr)).Params.empty());
}

// Memos go as UTF-8 text (200/201) only to a server of version 3 or later and only when the
// connection does not send raw memos; the server takes both forms as ftMemo / ftWideMemo.
TEST(ParamStream, MemoCodesFollowRawMemoAndServerVersion) {
    // Five UTF-8 bytes, the last two forming one accented letter. Raw8 is these bytes plus a zero
    // terminator. Raw16 is the same four letters as UTF-16 little-endian, two bytes each, plus a
    // two-byte zero.
    const std::string Text = "caf\xC3\xA9";
    struct TCase {
        Data::TFieldType Type;
        TParamStreamOptions Options;
        std::uint8_t Code;
        Rtl::TBytes Value;
    };
    const Rtl::TBytes Utf8(Text.begin(), Text.end());
    Rtl::TBytes Raw8 = Utf8;
    Raw8.push_back(0);
    const Rtl::TBytes Raw16 = {'c', 0, 'a', 0, 'f', 0, 0xE9, 0, 0, 0};
    // Only SendRawMemo false with version 3 yields 200/201 carrying bare UTF-8. Raw memos, or a
    // version of 2 or 0, fall back to codes 16 and 39 with the terminated raw bytes. Each form
    // must still read back as the original memo type and text.
    const std::vector<TCase> Cases = {
        {Data::ftMemo, {false, 3}, 200, Utf8},
        {Data::ftMemo, {true, 3}, 16, Raw8},
        {Data::ftMemo, {false, 2}, 16, Raw8},
        {Data::ftWideMemo, {false, 3}, 201, Utf8},
        {Data::ftWideMemo, {true, 3}, 39, Raw16},
        {Data::ftWideMemo, {false, 0}, 39, Raw16},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Code) + (C.Options.SendRawMemo ? " raw" : ""));
        Data::TParams Params;
        Data::TParam* P = Params.CreateParam(C.Type, "m", Data::ptInput);
        if (C.Type == Data::ftMemo)
            P->SetAsMemo(Text);
        else
            P->SetAsWideMemo(Text);
        const Rtl::TBytes Body = WriteBody("", &Params, C.Options);
        // Empty SQL (length 0), the name "m", the chosen code, IsNull 0, then a length-prefixed
        // value.
        EXPECT_EQ(Body, TBody().I32(0).Text("m").U8(C.Code).U8(0).Value(C.Value).Bytes());
        const TReadBody R = ReadBody(Body);
        ASSERT_EQ(R.Params.size(), 1u);
        EXPECT_EQ(R.Params[0].DataType(), C.Type);
        EXPECT_EQ(R.Params[0].Value().ToString(), Text);
    }
}

// Currency holds ten-thousandths: 12.34567 scales to 123456.7 and rounds to 123457. The half cases
// go to the even neighbour (2.5 to 2, 3.5 to 4, 12.5 to 12), and the negatives mirror them.
TEST(ParamStream, CurrencyRoundsHalfToEven) {
    const std::vector<std::pair<double, std::int64_t>> Cases = {
        {12.34567, 123457}, {0.00025, 2}, {0.00035, 4}, {0.00125, 12}, {-0.00035, -4}, {-12.34567, -123457}};
    for (const auto& [Value, Units] : Cases) {
        SCOPED_TRACE(Value);
        // The value record holds the 8 native bytes of the double itself.
        const TReadBody R = ReadBody(TBody().I32(0).Text("c").U8(Data::ftCurrency).U8(0).Value(NativeBytes(Value)));
        ASSERT_EQ(R.Params.size(), 1u);
        EXPECT_EQ(R.Params[0].Value().ToCurrency().Units, Units);
    }
}

// Each parameter type through writer and reader: the driver gets the type and the value.
TEST(ParamStream, EveryTypeRoundTrips) {
    // A leap day with 160 milliseconds, so date, time, date-time and time stamp each carry parts
    // that a lossy conversion would drop.
    const Rtl::TDateTime When = Rtl::EncodeDate(2024, 2, 29) + Rtl::EncodeTime(13, 14, 15, 160);
    Data::TParams Params;
    const auto Add = [&](Data::TFieldType T, const char* Name) { return Params.CreateParam(T, Name, Data::ptInput); };
    Add(Data::ftString, "str")->SetAsString("gr\xC3\xBC\xC3\x9F");
    Add(Data::ftFixedChar, "fc")->SetValue(Rtl::Variant("abc"));
    Add(Data::ftWideString, "ws")->SetAsWideString("\xE2\x82\xAC uro");
    Add(Data::ftFixedWideChar, "fwc")->SetValue(Rtl::Variant("xy"));
    Add(Data::ftGuid, "g")->SetValue(Rtl::Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    Add(Data::ftSmallint, "si")->SetAsSmallInt(-1234);
    Add(Data::ftInteger, "i")->SetAsInteger(-2000000000);
    Add(Data::ftWord, "w")->SetAsWord(65535);
    Add(Data::ftShortint, "sh")->SetAsShortInt(-100);
    Add(Data::ftByte, "by")->SetAsByte(200);
    Add(Data::ftLongWord, "lw")->SetAsLongWord(4000000000u);
    Add(Data::ftLargeint, "li")->SetAsLargeInt(-9000000000000000000LL);
    Add(Data::ftBoolean, "bo")->SetAsBoolean(true);
    Add(Data::ftFloat, "f")->SetAsFloat(3.25);
    Add(Data::ftSingle, "sg")->SetAsSingle(1.5f);
    Add(Data::ftCurrency, "cu")->SetAsCurrency(Rtl::Currency::FromUnits(123456));
    Add(Data::ftDate, "d")->SetAsDate(Rtl::DateOf(When));
    Add(Data::ftTime, "t")->SetAsTime(Rtl::TimeOf(When));
    Add(Data::ftDateTime, "dt")->SetAsDateTime(When);
    Add(Data::ftTimeStamp, "ts")->SetAsSQLTimeStamp(Rtl::DateTimeToSQLTimeStamp(When));
    Add(Data::ftFMTBcd, "fmt")->SetAsFMTBCD(Rtl::StrToBcd("-12345678901234567890.125"));
    Add(Data::ftBlob, "bl")->SetAsBlob({0, 1, 2, 255});
    Add(Data::ftVarBytes, "vb")->SetAsBytes({9, 8, 7});
    // Left without a value; the loop below checks nulls through IsNull on both sides.
    Add(Data::ftUnknown, "unset");

    // Pieces of 3 bytes, and SQL that begins with a two-byte UTF-8 letter, so lengths and values
    // straddle reads.
    const TReadBody R = ReadBody(WriteBody("\xC3\xA9 SQL", &Params), 3);
    EXPECT_EQ(R.Sql, "\xC3\xA9 SQL");
    ASSERT_EQ(R.Params.size(), static_cast<std::size_t>(Params.Count()));
    for (int I = 0; I < Params.Count(); ++I) {
        const Data::TParam& P = *Params[I];
        const Morvith::TDBParam& D = R.Params[static_cast<std::size_t>(I)];
        SCOPED_TRACE(P.GetName());
        EXPECT_EQ(D.Name(), P.GetName());
        EXPECT_EQ(D.DataType(), P.GetDataType());
        // Nulls need only match as nulls. FMTBcd is checked against its decimal text instead of
        // through Compare, and every other type must compare equal to what was set.
        if (P.IsNull())
            EXPECT_TRUE(D.Value().IsNull());
        else if (P.GetDataType() == Data::ftFMTBcd)
            EXPECT_EQ(D.Value().ToString(), "-12345678901234567890.125");
        else
            EXPECT_EQ(D.Value().Compare(P.GetValue()), Rtl::vrEqual)
                << D.Value().ToString() << " vs " << P.GetValue().ToString();
    }
}

// Both the name and the six-byte value are multi-byte UTF-8 and must come back byte for byte.
TEST(ParamStream, NonAsciiNamesSurvive) {
    Data::TParams Params;
    Params.CreateParam(Data::ftString, "n\xC3\xA4me", Data::ptInput)->SetAsString("\xE6\x97\xA5\xE6\x9C\xAC");
    const TReadBody R = ReadBody(WriteBody("SELECT :n\xC3\xA4me", &Params));
    ASSERT_EQ(R.Params.size(), 1u);
    EXPECT_EQ(R.Params[0].Name(), "n\xC3\xA4me");
    EXPECT_EQ(R.Params[0].Value().ToString(), "\xE6\x97\xA5\xE6\x9C\xAC");
}

// Bodies a conforming client never sends: EWireFormatError, never a read past the data.
TEST(ParamStream, MalformedBodiesAreRejected) {
    // Wraps a value in a well-formed frame (empty SQL, name "p", the given code, IsNull 0), so
    // only the value can be at fault.
    const auto Rec = [](std::uint8_t Code, Rtl::TBytes Value) {
        return TBody().I32(0).Text("p").U8(Code).U8(0).Value(Value).Bytes();
    };
    struct TCase {
        const char* Name;
        Rtl::TBytes Body;
    };
    // The first group cuts the frame short or gives a negative length. The rest are whole records
    // whose value has the wrong size, an unknown code, or contents out of range. The huge SQL
    // length is 2147483647 with only three bytes after it.
    const std::vector<TCase> Cases = {
        {"ends inside the SQL length", TBody().Raw({1, 0})},
        {"SQL shorter than its length", TBody().I32(10).Str("SELECT")},
        {"negative SQL length", TBody().I32(-1)},
        {"huge SQL length over a few bytes", TBody().I32(0x7FFFFFFF).Str("SEL")},
        {"ends inside a name length", TBody().I32(0).Raw({1, 0, 0})},
        {"negative name length", TBody().I32(0).I32(-2)},
        {"ends inside a name", TBody().I32(0).I32(4).Str("ab")},
        {"ends before the type code", TBody().I32(0).Text("p")},
        {"ends before IsNull", TBody().I32(0).Text("p").U8(3)},
        {"ends before the value length", TBody().I32(0).Text("p").U8(3).U8(0)},
        {"ends inside the value", TBody().I32(0).Text("p").U8(3).U8(0).I32(4).Raw({1, 2})},
        {"negative value length", TBody().I32(0).Text("p").U8(3).U8(0).I32(-4)},
        {"null value shorter than its length", TBody().I32(0).Text("p").U8(3).U8(1).I32(4).Raw({0})},
        {"integer of 3 bytes", Rec(Data::ftInteger, {1, 2, 3})},
        {"currency of 7 bytes", Rec(Data::ftCurrency, {1, 2, 3, 4, 5, 6, 7})},
        {"large integer of 4 bytes", Rec(Data::ftLargeint, {1, 2, 3, 4})},
        {"date-time of 0 bytes", Rec(Data::ftDateTime, {})},
        {"time stamp of 15 bytes", Rec(Data::ftTimeStamp, Rtl::TBytes(15, 1))},
        {"BCD of 33 bytes", Rec(Data::ftBCD, Rtl::TBytes(33, 0))},
        {"var bytes counting past the value", Rec(Data::ftVarBytes, {5, 0, 1, 2})},
        {"var bytes without count", Rec(Data::ftVarBytes, {5})},
        {"unknown type code 52", Rec(52, {1})},
        {"unknown type code 202", Rec(202, {1})},
        {"type without value layout", Rec(Data::ftCursor, {1, 2, 3, 4})},
        {"date before day 1", Rec(Data::ftDate, NativeBytes<std::int32_t>(0))},
        {"currency out of range", Rec(Data::ftCurrency, NativeBytes(1e300))},
        {"BCD with a nibble above 9", Rec(Data::ftFMTBcd, Rtl::TBytes{5, 0x82, 0xEF, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        try {
            // Pieces of 2 bytes, so truncations fall mid-field. Any exception other than
            // EWireFormatError escapes the catch and fails the test as well.
            ReadBody(C.Body, 2);
            FAIL() << "accepted";
        } catch (const EWireFormatError& E) {
            EXPECT_NE(std::string(E.what()).find("Malformed body"), std::string::npos) << E.what();
        }
    }
}
