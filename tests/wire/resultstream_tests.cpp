// The result streams end to end: written from a dataset, read back piece by piece, and the
// reader's answer to every malformed body.
#include <gtest/gtest.h>

#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/resultstream.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/utf.h>

#include "wire/fake_result.h"
#include "wire/wire_bytes.h"

using namespace Quorvel;
using namespace QuorvelTest;

namespace {

// What the server statement does: field definitions, marker, rows; on failure the error entity.
Rtl::TBytes WriteDataFields(Data::TDataSet& DS, bool WithDefs = true) {
    Rtl::TBytesStream Out;
    TWireWriter W(Out, 256);  // small, so that rows cross buffer flushes
    // Any exception from Open, the definitions or the rows is caught and written as an error
    // entity after whatever the writer already holds. The Flush at the end of the try is skipped
    // on that path.
    try {
        DS.Open();
        if (WithDefs) {
            WriteFieldDefs(W, DS.FieldDefs());
            WriteEndOfFieldDefs(W);
        }
        // Rows go out column by column, and a failing value leaves the earlier columns of its row
        // in the body, as the value-failure test expects.
        TRowWriter(W, DS).WriteRows();
        W.Flush();
    } catch (const std::exception& E) {
        SendErrorEntity(W, E);
    }
    // Close runs on both paths, so the fake result is closed whether writing succeeded or not.
    DS.Close();
    return Out.Bytes();
}

// The definitions and rows read back; a row holds one TValue per column, empty for null.
struct TReadResult {
    std::vector<TWireFieldDef> Defs;
    std::vector<std::vector<TValue>> Rows;
};

// A missing or broken definition list fails the test through EXPECT_TRUE. Rows are then read with
// the definition count until ReadRow returns false.
TReadResult ReadDataFields(const Rtl::TBytes& Body, std::int64_t Piece = 1 << 20) {
    TTrickleStream In(Body, Piece);
    TResultReader R(In);
    TReadResult Result;
    EXPECT_TRUE(R.ReadFieldDefs(Result.Defs));
    while (R.ReadRow(Result.Defs.size())) {
        std::vector<TValue> Row;
        // Each value is copied into owned bytes, so Rows remains usable after the local reader is
        // gone.
        for (std::size_t I = 0; I < R.ColumnCount(); ++I) {
            if (R.IsNull(I))
                Row.emplace_back();
            else
                Row.emplace_back(Rtl::TBytes(R.Value(I).begin(), R.Value(I).end()));
        }
        Result.Rows.push_back(std::move(Row));
    }
    return Result;
}

// Takes Size before Precision and Required, but TColumnInfo is built as Name, Type, Size,
// Precision, Required, so the brace order here matters.
Morvith::TColumnInfo Column(std::string Name, Data::TFieldType Type, int Size = 0, bool Required = false,
                            int Precision = 0) {
    return {std::move(Name), Type, Size, Precision, Required};
}

// Zero-fills to the native size; a string column of size 10 takes 11 bytes, one more for its
// terminator.
Rtl::TBytes Padded(Rtl::TBytes V, std::size_t Size) {
    V.resize(Size, 0);
    return V;
}

// UTF-16 little-endian, low byte first; "xy" becomes four bytes, which are padded to 6 for a
// size-2 column.
Rtl::TBytes Utf16(const std::string& S) {
    const std::u16string U = Rtl::Utf8ToUtf16(S);
    Rtl::TBytes B;
    for (char16_t C : U) {
        B.push_back(static_cast<std::uint8_t>(C));
        B.push_back(static_cast<std::uint8_t>(C >> 8));
    }
    return B;
}

// The raw bytes of S with no terminator.
Rtl::TBytes Chars(std::string_view S) { return Rtl::TBytes(S.begin(), S.end()); }

}  // namespace

// Traced: the definition is name length 2, "ID", type 3, precision 0, size 0 and required 1, which
// makes 16 bytes. Then comes the marker -1 as FF FF FF FF, then value length 4 and 42 (0x2A): 16 +
// 4 + 8 = 28.
TEST(ResultStream, WorkedExampleIsTwentyEightBytes) {
    TFakeResult DS;
    DS.Columns = {Column("ID", Data::ftInteger, 0, true)};
    DS.Rows = {{NativeBytes<std::int32_t>(42)}};
    const Rtl::TBytes Expected = {0x02, 0x00, 0x00, 0x00, 0x49, 0x44, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00};
    EXPECT_EQ(WriteDataFields(DS), Expected);

    const TReadResult R = ReadDataFields(Expected);
    ASSERT_EQ(R.Defs.size(), 1u);
    EXPECT_EQ(R.Defs[0], (TWireFieldDef{"ID", Data::ftInteger, 0, 0, true}));
    ASSERT_EQ(R.Rows.size(), 1u);
    EXPECT_EQ(R.Rows[0][0], NativeBytes<std::int32_t>(42));
}

// A null goes out as value length 0 with no bytes, so the body is the 20 bytes of definition and
// marker plus four zero bytes.
TEST(ResultStream, WorkedExampleWithNullEndsInFourZeroBytes) {
    TFakeResult DS;
    DS.Columns = {Column("ID", Data::ftInteger, 0, true)};
    DS.Rows = {{std::nullopt}};
    const Rtl::TBytes Body = WriteDataFields(DS);
    const Rtl::TBytes Expected = {0x02, 0x00, 0x00, 0x00, 0x49, 0x44, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Body, Expected);
    const TReadResult R = ReadDataFields(Body);
    ASSERT_EQ(R.Rows.size(), 1u);
    EXPECT_FALSE(R.Rows[0][0].has_value());
}

// Every type of the native-format table and every blob type, one row of values and one of
// nulls, through writer and reader a byte at a time.
TEST(ResultStream, EveryTypeRoundTrips) {
    struct TCase {
        Morvith::TColumnInfo Col;
        Rtl::TBytes Value;  // native bytes (blobs: content)
    };
    Rtl::TBcd Bcd = Rtl::StrToBcd("-123.45");
    Rtl::TBcd FmtBcd = Rtl::StrToBcd("12345678901234567890.123456");
    const Rtl::TSQLTimeStamp Stamp{2024, 2, 29, 23, 59, 58, 999};
    // Each non-blob value is exactly NativeDataSize bytes: a wide string of size 5 takes (5+1)*2 =
    // 12, var bytes of size 5 take a 2-byte count plus 5 = 7, and a boolean takes 2. Blob types
    // carry content of any length.
    const std::vector<TCase> Cases = {
        {Column("s", Data::ftString, 10), Padded(Chars("h\xC3\xA9llo"), 11)},
        {Column("fc", Data::ftFixedChar, 4, true), Padded(Chars("abcd"), 5)},
        {Column("ws", Data::ftWideString, 5), Padded(Utf16("a\xC3\xB1\xE2\x82\xAC"), 12)},
        {Column("fwc", Data::ftFixedWideChar, 2), Padded(Utf16("xy"), 6)},
        {Column("si", Data::ftSmallint), NativeBytes<std::int16_t>(-12345)},
        {Column("i", Data::ftInteger), NativeBytes<std::int32_t>(-2000000000)},
        {Column("ai", Data::ftAutoInc), NativeBytes<std::int32_t>(7)},
        {Column("w", Data::ftWord), NativeBytes<std::uint16_t>(65535)},
        {Column("li", Data::ftLargeint), NativeBytes<std::int64_t>(-9000000000000000000LL)},
        {Column("lw", Data::ftLongWord), NativeBytes<std::uint32_t>(4000000000u)},
        {Column("shi", Data::ftShortint), NativeBytes<std::int8_t>(-100)},
        {Column("b", Data::ftByte), NativeBytes<std::uint8_t>(200)},
        {Column("bo", Data::ftBoolean), NativeBytes<std::uint16_t>(1)},
        {Column("f", Data::ftFloat), NativeBytes<double>(3.25)},
        {Column("cu", Data::ftCurrency), NativeBytes<double>(12.3456)},
        {Column("sg", Data::ftSingle), NativeBytes<float>(1.5f)},
        {Column("d", Data::ftDate), NativeBytes<std::int32_t>(738000)},
        {Column("t", Data::ftTime), NativeBytes<std::int32_t>(45296789)},
        {Column("dt", Data::ftDateTime), NativeBytes<double>(738000.0 * 86400000.0 + 1234)},
        {Column("bcd", Data::ftBCD, 2, false, 5), NativeBytes(Bcd)},
        {Column("fmt", Data::ftFMTBcd, 6, false, 26), NativeBytes(FmtBcd)},
        {Column("ts", Data::ftTimeStamp), NativeBytes(Stamp)},
        {Column("g", Data::ftGuid, 38), Padded(Chars("{01234567-89AB-CDEF-0123-456789ABCDEF}"), 39)},
        {Column("by", Data::ftBytes, 3), {1, 2, 3}},
        {Column("vb", Data::ftVarBytes, 5), {2, 0, 9, 8, 0, 0, 0}},
        {Column("bl", Data::ftBlob), {0, 1, 2, 255}},
        {Column("me", Data::ftMemo), Chars("memo \xC3\xA9")},
        {Column("gr", Data::ftGraphic), {0x89, 0x50}},
        {Column("fm", Data::ftFmtMemo), Chars("{\\rtf}")},
        {Column("po", Data::ftParadoxOle), {1}},
        {Column("dbo", Data::ftDBaseOle), {2, 3}},
        {Column("tb", Data::ftTypedBinary), {4, 5, 6}},
        {Column("ob", Data::ftOraBlob), {7}},
        {Column("oc", Data::ftOraClob), Chars("clob")},
        {Column("wm", Data::ftWideMemo), Utf16("wide \xE2\x82\xAC")},
    };
    // All columns go into one dataset with a row of values and a row of nulls, so each type is
    // checked in both forms.
    TFakeResult DS;
    std::vector<TValue> Values, Nulls;
    for (const TCase& C : Cases) {
        DS.Columns.push_back(C.Col);
        Values.emplace_back(C.Value);
        Nulls.emplace_back();
    }
    DS.Rows = {Values, Nulls};

    // Byte-at-a-time reads over a body written through a 256-byte buffer.
    const TReadResult R = ReadDataFields(WriteDataFields(DS), 1);
    ASSERT_EQ(R.Defs.size(), Cases.size());
    ASSERT_EQ(R.Rows.size(), 2u);
    for (std::size_t I = 0; I < Cases.size(); ++I) {
        const Morvith::TColumnInfo& C = Cases[I].Col;
        SCOPED_TRACE(C.Name);
        // TWireFieldDef takes Precision before Size, the reverse of the Column helper.
        EXPECT_EQ(R.Defs[I], (TWireFieldDef{C.Name, C.DataType, C.Precision, C.Size, C.Required}));
        // Guards the table itself: a case with the wrong byte count fails here rather than passing
        // as a round trip of bad data.
        if (!Data::IsBlobType(C.DataType)) {
            EXPECT_EQ(Cases[I].Value.size(), static_cast<std::size_t>(Data::NativeDataSize(C.DataType, C.Size)));
        }
        EXPECT_EQ(R.Rows[0][I], TValue(Cases[I].Value));
        EXPECT_FALSE(R.Rows[1][I].has_value());
    }
}

// An empty blob is written as length 0, the same as a null, so the reader cannot tell them apart
// and returns null.
TEST(ResultStream, EmptyBlobArrivesAsNull) {
    TFakeResult DS;
    DS.Columns = {Column("b", Data::ftBlob)};
    DS.Rows = {{Rtl::TBytes{}}};
    const TReadResult R = ReadDataFields(WriteDataFields(DS));
    ASSERT_EQ(R.Rows.size(), 1u);
    EXPECT_FALSE(R.Rows[0][0].has_value());
}

TEST(ResultStream, NoRows) {
    TFakeResult DS;
    DS.Columns = {Column("ID", Data::ftInteger)};
    // "openfields": definitions and the marker, nothing after it.
    const Rtl::TBytes Body = WriteDataFields(DS);
    EXPECT_EQ(Body, TBody().Def("ID", Data::ftInteger, 0, 0, false).I32(-1).Bytes());
    EXPECT_TRUE(ReadDataFields(Body).Rows.empty());
    // "open": an empty body.
    EXPECT_TRUE(WriteDataFields(DS, false).empty());
    // An empty stream ends the rows without an error: ReadRow returns false.
    TTrickleStream Empty({}, 1);
    TResultReader R(Empty);
    EXPECT_FALSE(R.ReadRow(1));
    // A result without columns has no rows to read.
    TTrickleStream Some(TBody().I32(0), 1);
    TResultReader R0(Some);
    EXPECT_FALSE(R0.ReadRow(0));
}

// B (ftUnknown) and the hidden C are left out. A and D keep their order, with D written as code
// 24, precision 3 before size 7, and required 1.
TEST(ResultStream, FieldDefsLeaveOutTypelessAndHiddenColumns) {
    Data::TFieldDefs Defs(nullptr);
    Defs.Add("A", Data::ftInteger);
    Defs.Add("B", Data::ftUnknown);
    Defs.Add("C", Data::ftString, 5)->SetAttributes(Data::TFieldAttributes{Data::faHiddenCol});
    Data::TFieldDef* D = Defs.Add("D", Data::ftWideString, 7, true);
    D->SetPrecision(3);
    Rtl::TBytesStream Out;
    TWireWriter W(Out);
    WriteFieldDefs(W, Defs);
    W.Flush();
    EXPECT_EQ(Out.Bytes(), TBody().Def("A", 3, 0, 0, false).Def("D", 24, 3, 7, true).Bytes());
}

// 150 rows, with the fetch failing at 100; pieces of 7 bytes make records straddle reads. The
// reader serves the 100 rows written before the failure, then the next ReadRow raises the server
// error carrying the entity's text.
TEST(ResultStream, FailureAfterRowsIsWrittenAsErrorEntityAfterThem) {
    TFakeResult DS;
    DS.Columns = {Column("N", Data::ftInteger), Column("S", Data::ftString, 20)};
    for (int I = 0; I < 150; ++I) DS.Rows.push_back({NativeBytes<std::int32_t>(I), Padded(Chars("row"), 21)});
    DS.FailFetchAt = 100;
    const Rtl::TBytes Body = WriteDataFields(DS);

    TTrickleStream In(Body, 7);
    TResultReader R(In);
    std::vector<TWireFieldDef> Defs;
    ASSERT_TRUE(R.ReadFieldDefs(Defs));
    for (int I = 0; I < 100; ++I) {
        ASSERT_TRUE(R.ReadRow(2)) << I;
        std::int32_t N = 0;
        // CopyValue fills the native 4-byte integer of column 0.
        R.CopyValue(0, &N, sizeof N);
        EXPECT_EQ(N, I);
    }
    try {
        R.ReadRow(2);
        FAIL() << "no error entity";
    } catch (const EWireServerError& E) {
        EXPECT_EQ(E.Message(), "EDBError: fetch failed");
    }
}

TEST(ResultStream, ValueThatFailsLeavesNothingBeforeTheErrorEntity) {
    TFakeResult DS;
    DS.Columns = {Column("A", Data::ftInteger), Column("B", Data::ftInteger), Column("C", Data::ftInteger)};
    for (int I = 0; I < 5; ++I)
        DS.Rows.push_back({NativeBytes<std::int32_t>(I), NativeBytes<std::int32_t>(10 + I), NativeBytes<std::int32_t>(20)});
    // Row 3 fails at column 1: rows 0 to 2 arrive whole, and row 3 only its column 0 value,
    // followed by -2 and the message. Columns 1 and 2 of that row never appear.
    DS.FailFieldRow = 3;
    DS.FailField = 1;
    // Without definitions the body is rows only, which is how the expected bytes are built.
    const Rtl::TBytes Body = WriteDataFields(DS, false);
    TBody Expected;
    for (int I = 0; I < 3; ++I)
        Expected.Value(NativeBytes<std::int32_t>(I)).Value(NativeBytes<std::int32_t>(10 + I)).Value(NativeBytes<std::int32_t>(20));
    Expected.Value(NativeBytes<std::int32_t>(3)).I32(-2).Text("EDBError: value failed");
    EXPECT_EQ(Body, Expected.Bytes());
}

// The error entity wherever a reader expects a length.
TEST(ResultStream, ErrorEntityInEveryPosition) {
    // Appends the entity, marker -2 and the length-prefixed message, to whatever prefix is passed.
    const auto Entity = [](TBody B) { return B.I32(-2).Text("EDBError: it broke"); };
    const TBody Def = TBody().Def("A", 3, 0, 0, false).Def("B", 3, 0, 0, false);
    const Rtl::TBytes Row = TBody().Value(NativeBytes<std::int32_t>(1)).Value(NativeBytes<std::int32_t>(2));
    struct TCase {
        const char* Name;
        Rtl::TBytes Body;
        bool WithDefs;   // a combined stream (else a row stream)
        int RowsBefore;  // complete rows the reader serves first
    };
    // RowsBefore counts the whole rows that must read cleanly before the entity. "Inside a row"
    // puts the entity where the second column's length would be.
    const std::vector<TCase> Cases = {
        {"first in a combined stream", Entity(TBody()), true, 0},
        {"after a field definition", Entity(TBody().Def("A", 3, 0, 0, false)), true, 0},
        {"first in a row stream", Entity(TBody()), false, 0},
        {"between rows", Entity(TBody(Def).I32(-1).Raw(Row)), true, 1},
        {"inside a row", Entity(TBody(Def).I32(-1).Raw(Row).Value(NativeBytes<std::int32_t>(3))), true, 1},
        {"after rows of a row stream", Entity(TBody().Raw(Row).Raw(Row)), false, 2},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTrickleStream In(C.Body, 3);
        TResultReader R(In);
        try {
            // Row streams have no definitions, so the two integer columns are given here. Combined
            // streams replace them with what ReadFieldDefs returns.
            std::vector<TWireFieldDef> Defs{{"A", Data::ftInteger}, {"B", Data::ftInteger}};
            if (C.WithDefs) {
                Defs.clear();
                R.ReadFieldDefs(Defs);
            }
            for (int I = 0; I < C.RowsBefore; ++I) ASSERT_TRUE(R.ReadRow(2));
            R.ReadRow(2);
            FAIL() << "no error";
        } catch (const EWireServerError& E) {
            EXPECT_EQ(E.Message(), "EDBError: it broke");
        }
    }
}

TEST(ResultStream, ErrorEntityWithoutMessage) {
    // Marker -2 followed by a zero length, or by nothing at all, both give an empty message rather
    // than a format error.
    for (const Rtl::TBytes& Body : {TBody().I32(-2).I32(0).Bytes(), TBody().I32(-2).Bytes()}) {
        TTrickleStream In(Body, 1);
        TResultReader R(In);
        std::vector<TWireFieldDef> Defs;
        try {
            R.ReadFieldDefs(Defs);
            FAIL() << "no error";
        } catch (const EWireServerError& E) {
            EXPECT_EQ(E.Message(), "");
        }
    }
}

// Bodies no conforming server sends: each fails with EWireFormatError, never with a crash or a
// read past the data.
TEST(ResultStream, MalformedBodiesAreRejected) {
    struct TCase {
        const char* Name;
        Rtl::TBytes Body;
        bool Defs;  // read as field definitions (else as rows of two columns)
    };
    // Definition cases break the name, type, precision, size or required fields. Row cases read
    // two columns and break a value length or the value, or put -1 or -2 where only a value length
    // belongs. "Ends after the first column" is a null first value with the second value missing.
    const std::vector<TCase> Cases = {
        {"ends inside a name length", TBody().Raw({2, 0}), true},
        {"ends inside a name", TBody().I32(5).Str("ab"), true},
        {"ends before the type", TBody().Text("ID"), true},
        {"ends inside the precision", TBody().Text("ID").U8(3).Raw({0, 0}), true},
        {"ends before required", TBody().Text("ID").U8(3).I32(0).I32(0), true},
        {"negative name length", TBody().I32(-3), true},
        {"unknown type code", TBody().Def("X", 52, 0, 0, false), true},
        {"negative size", TBody().Def("X", 1, 0, -5, false), true},
        {"ends after the first column", TBody().I32(0), false},
        {"ends inside a value length", TBody().I32(0).Raw({1, 0}), false},
        {"value shorter than its length", TBody().I32(4).Raw({1, 2}), false},
        {"huge length over a few bytes", TBody().I32(0x7FFFFFFF).Raw({1, 2, 3}), false},
        {"marker -1 in a row", TBody().I32(-1), false},
        {"negative value length", TBody().I32(0).I32(-7), false},
        {"error entity length cut", TBody().I32(-2).Raw({5, 0}), false},
        {"error message shorter than its length", TBody().I32(-2).I32(10).Str("abc"), false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each body is tried with and without read-ahead, in 2-byte pieces, and must fail the same
        // way.
        for (bool ReadAhead : {true, false}) {
            TTrickleStream In(C.Body, 2);
            TResultReader R(In, ReadAhead);
            std::vector<TWireFieldDef> Defs;
            try {
                if (C.Defs)
                    R.ReadFieldDefs(Defs);
                else
                    while (R.ReadRow(2)) {}
                FAIL() << "accepted";
            } catch (const EWireFormatError& E) {
                EXPECT_NE(std::string(E.what()).find("Malformed body"), std::string::npos) << E.what();
            }
        }
    }
}

// With read-ahead off, ReadFieldDefs consumes nothing past the -1 marker. The stream therefore
// stands at the first row, and CopyRestTo passes the two 8-byte value records (16 bytes) on
// unchanged.
TEST(ResultStream, ReaderWithoutReadAheadLeavesTheSourceAtTheFirstRow) {
    const Rtl::TBytes Rows = TBody().Value(NativeBytes<std::int32_t>(1)).Value(NativeBytes<std::int32_t>(2));
    const Rtl::TBytes Body = TBody().Def("ID", 3, 0, 0, true).I32(-1).Raw(Rows);
    TTrickleStream In(Body, 1 << 16);
    TResultReader R(In, false);
    std::vector<TWireFieldDef> Defs;
    ASSERT_TRUE(R.ReadFieldDefs(Defs));
    EXPECT_EQ(In.Position(), static_cast<std::int64_t>(Body.size() - Rows.size()));
    Rtl::TBytesStream Rest;
    EXPECT_EQ(R.CopyRestTo(Rest), static_cast<std::int64_t>(Rows.size()));
    EXPECT_EQ(Rest.Bytes(), Rows);
}

// CopyValue copies the smaller of the given size and the value's length, and returns that count.
// Here it copies 4 of column 0's 6 bytes, then column 1's single byte into room for 3, leaving the
// last three 0xAA bytes untouched. Index 2 on a two-column row throws EListError.
TEST(ResultStream, CopyValueNeverWritesPastTheGivenSize) {
    TTrickleStream In(TBody().Value({1, 2, 3, 4, 5, 6}).Value({7}), 1);
    TResultReader R(In);
    ASSERT_TRUE(R.ReadRow(2));
    std::uint8_t Buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(R.CopyValue(0, Buffer, 4), 4u);
    EXPECT_EQ(R.CopyValue(1, Buffer + 4, 3), 1u);
    const std::uint8_t Expected[8] = {1, 2, 3, 4, 7, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(0, std::memcmp(Buffer, Expected, 8));
    EXPECT_THROW(R.Value(2), Rtl::EListError);
}
