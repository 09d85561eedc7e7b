/*
 * Tests the packed decimal type TBcd: its 34-byte layout, its conversions to and from text, double
 * and Currency, rescaling to a given precision and scale, and comparison. Hex dumps the raw struct
 * and Layout pads an expected prefix with zeros, so text cases are checked byte for byte.
 * Conversions that fail are seen through both forms: the Try… and …ToCurr/…ToBCD calls return
 * false, and the others throw EBcdException or its overflow subclass.
 */
#include <cmath>
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/exceptions.h>

using namespace Rtl;

namespace {

// Writes each byte in memory order as two uppercase hex digits, so a TBcd gives 68 characters. Buf
// holds two digits and the terminator.
std::string Hex(const TBcd& B) {
    std::string S;
    char Buf[4];
    const auto* P = reinterpret_cast<const std::uint8_t*>(&B);
    for (std::size_t I = 0; I < sizeof B; ++I) {
        std::snprintf(Buf, sizeof Buf, "%02X", P[I]);
        S += Buf;
    }
    return S;
}

// The 34 bytes as hex: precision, sign/scale, then the packed digits padded with zeros.
std::string Layout(const std::string& Head) { return Head + std::string(68 - Head.size(), '0'); }

// One row of the text table: the input, the expected leading bytes and the text BcdToStr gives
// back.
struct TTextCase {
    const char* Text;
    const char* Bytes;      // leading bytes of the 34 (the rest are zero)
    const char* BackText;   // BcdToStr of the result
};

}  // namespace

TEST(Bcd, LayoutIsTheRecordBufferFormat) {
    static_assert(sizeof(TBcd) == 34);
    // The offsets pin precision to byte 0, sign and scale to byte 1 and the digits from byte 2;
    // the static_assert stops the build if the size changes.
    EXPECT_EQ(offsetof(TBcd, Precision), 0u);
    EXPECT_EQ(offsetof(TBcd, SignSpecialPlaces), 1u);
    EXPECT_EQ(offsetof(TBcd, Fraction), 2u);
}

TEST(Bcd, TextToBcdAndBackIsExact) {
    // Worked example: 123.45 is 05 02 12 34 50, that is 5 digits, scale 2, then the digits packed
    // two per byte, high nibble first, with a zero nibble after an odd count. Negation sets the
    // top bit of byte 1, so scale 2 becomes 0x82. Leading zeros of the integer part are dropped
    // (007 is precision 1), but a fraction keeps its zeros: 0.0001 is 4 digits at scale 4.
    const TTextCase Cases[] = {
        {"0", "0100", "0"},
        {"123.45", "0502123450", "123.45"},
        {"-123.45", "0582123450", "-123.45"},
        {"0.5", "010150", "0.5"},
        {".5", "010150", "0.5"},
        {"12.50", "04021250", "12.50"},  // the written scale stays
        {"-0.00", "020200", "0.00"},     // zero is never negative
        {"007", "0100" "70", "7"},
        {"+42", "020042", "42"},
        {"  3  ", "010030", "3"},
        {"1e3", "04001000", "1000"},
        {"1.5E-3", "04040015", "0.0015"},
        {"0.0001", "0404" "0001", "0.0001"},
        {"9999999999", "0A00" "9999999999", "9999999999"},
        {"1234567890123456789012345678901234567890.123456789012345678901234",
         "40181234567890123456789012345678901234567890123456789012345678901234",
         "1234567890123456789012345678901234567890.123456789012345678901234"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        const TBcd B = StrToBcd(C.Text);
        EXPECT_EQ(Hex(B), Layout(C.Bytes));
        EXPECT_EQ(BcdToStr(B), C.BackText);
        // Printing and parsing again must give the same bytes, so the written scale survives:
        // 12.50 stays 04 02 12 50.
        EXPECT_EQ(Hex(StrToBcd(BcdToStr(B))), Hex(B));
    }
}

// 65 digits overflow. Trailing fractional zeros are dropped to fit, but a nonzero fraction cannot
// be. 1e64 needs 65 digits, and 1e-64 needs scale 64 where six bits reach only 63. Zero with any
// exponent is plain 0, and TryStrToBcd reports overflow as false.
TEST(Bcd, SixtyFourDigitsAtMost) {
    const std::string D64(64, '7');
    EXPECT_EQ(BcdToStr(StrToBcd(D64)), D64);
    EXPECT_THROW(StrToBcd(D64 + "7"), EBcdOverflowException);
    EXPECT_EQ(BcdToStr(StrToBcd(D64 + ".000")), D64);  // trailing zeros give way
    EXPECT_THROW(StrToBcd(D64 + ".5"), EBcdOverflowException);
    EXPECT_THROW(StrToBcd("1e64"), EBcdOverflowException);
    EXPECT_THROW(StrToBcd("1e-64"), EBcdOverflowException);  // scale is six bits
    EXPECT_EQ(BcdToStr(StrToBcd("0e999999")), "0");
    TBcd B;
    EXPECT_FALSE(TryStrToBcd(D64 + "1", B));
}

TEST(Bcd, MalformedTextAndValuesAreRefused) {
    for (const char* S : {"", "abc", "1.2.3", "--1", "1e", ".", "1 2", "0x10", "1,5", "e5"}) {
        SCOPED_TRACE(S);
        TBcd B;
        EXPECT_FALSE(TryStrToBcd(S, B));
        EXPECT_THROW(StrToBcd(S), EBcdException);
    }
    TBcd TooLong;
    // The limit is 64 digits, so precision 65 is refused.
    TooLong.Precision = 65;
    EXPECT_THROW(BcdToStr(TooLong), EBcdException);
    TBcd BadNibble = StrToBcd("12");
    // The low nibble 0xA is not a decimal digit.
    BadNibble.Fraction[0] = 0x1A;
    EXPECT_THROW(BcdToStr(BadNibble), EBcdException);
    TBcd BadScale = StrToBcd("12");
    // StrToBcd("12") has precision 2, so a scale of 3 exceeds it.
    BadScale.SignSpecialPlaces = 3;
    EXPECT_THROW(BcdToStr(BadScale), EBcdException);
    EXPECT_EQ(BcdToStr(TBcd{}), "0");  // all zero bytes: the value zero
}

TEST(Bcd, DoubleConversions) {
    // BcdToDouble returns the nearest double; the 30-digit value keeps only 17 significant digits.
    EXPECT_EQ(BcdToDouble(StrToBcd("0.1")), 0.1);
    EXPECT_EQ(BcdToDouble(StrToBcd("-2.5")), -2.5);
    EXPECT_EQ(BcdToDouble(StrToBcd("123456789012345678901234567890")), 1.2345678901234568e29);
    const struct {
        double Value;
        const char* Text;
    } Cases[] = {{0.1, "0.1"}, {-2.5, "-2.5"}, {1e20, "100000000000000000000"}, {0, "0"},
                 {123.456, "123.456"}, {1.5e-7, "0.00000015"}};
    // DoubleToBcd gives the shortest digits that read back as the same double, so 0.1 stays 0.1
    // rather than its binary expansion.
    for (const auto& C : Cases) EXPECT_EQ(BcdToStr(DoubleToBcd(C.Value)), C.Text) << C.Value;
    // 1e-100 lies below the 63 places, so it rounds to zero. 1e70 needs more than 64 digits, and
    // NaN has no decimal form.
    EXPECT_EQ(BcdToDouble(DoubleToBcd(1e-100)), 0.0);  // below the 63 places: rounds away
    EXPECT_THROW(DoubleToBcd(1e70), EBcdOverflowException);
    EXPECT_THROW(DoubleToBcd(std::nan("")), EBcdException);
}

TEST(Bcd, CurrencyConversions) {
    TBcd B;
    // FromUnits(125000) prints as 12.5000, so a unit is one ten-thousandth. The default target
    // takes scale 4 and as many digits as needed, here 6, so a precision of 5 cannot hold it.
    ASSERT_TRUE(CurrToBCD(Currency::FromUnits(125000), B));
    EXPECT_EQ(BcdToStr(B), "12.5000");
    EXPECT_EQ(B.Precision, 6);
    EXPECT_FALSE(CurrToBCD(Currency::FromUnits(125000), B, 5, 4));
    ASSERT_TRUE(CurrToBCD(Currency::FromUnits(12350), B, 10, 2));
    // 1.2350 to two places is a tie, and the even neighbour 1.24 wins; -1.2250 goes to -1.22 the
    // same way.
    EXPECT_EQ(BcdToStr(B), "1.24");  // half to even
    ASSERT_TRUE(CurrToBCD(Currency::FromUnits(-12250), B, 10, 2));
    EXPECT_EQ(BcdToStr(B), "-1.22");
    ASSERT_TRUE(CurrToBCD(Currency::FromUnits(INT64_MIN), B));
    EXPECT_EQ(BcdToStr(B), "-922337203685477.5808");

    const struct {
        const char* Text;
        std::int64_t Units;
    } Cases[] = {{"1.23455", 12346}, {"1.23445", 12344}, {"1.234451", 12345}, {"-7", -70000},
                 {"922337203685477.5807", INT64_MAX}, {"-922337203685477.5808", INT64_MIN}};
    // BCDToCurr rounds to four places, half to even: 1.23455 → 12346, 1.23445 → 12344, and
    // 1.234451, just above the half, → 12345. The range is exactly int64, so one unit past
    // INT64_MAX fails.
    for (const auto& C : Cases) {
        Currency Cur;
        ASSERT_TRUE(BCDToCurr(StrToBcd(C.Text), Cur)) << C.Text;
        EXPECT_EQ(Cur.Units, C.Units) << C.Text;
    }
    Currency Cur;
    EXPECT_FALSE(BCDToCurr(StrToBcd("922337203685477.5808"), Cur));
    EXPECT_FALSE(BCDToCurr(StrToBcd("1e20"), Cur));
}

TEST(Bcd, NormalizeAndCompare) {
    TBcd B;
    // Rescales to precision 10 and scale 2, padding digits on the left: 12.5 becomes 0A 02 00 00
    // 00 12 50.
    ASSERT_TRUE(NormalizeBcd(StrToBcd("12.5"), B, 10, 2));
    EXPECT_EQ(Hex(B), Layout("0A02" "0000001250"));
    EXPECT_EQ(BcdToStr(B), "12.50");
    // -0.125 is a tie at two places and goes to even -0.12, while -0.001 rounds to zero and loses
    // its sign. 123.4 needs 5 digits at scale 2, more than 4, so it fails.
    ASSERT_TRUE(NormalizeBcd(StrToBcd("-0.125"), B, 4, 2));
    EXPECT_EQ(BcdToStr(B), "-0.12");
    ASSERT_TRUE(NormalizeBcd(StrToBcd("-0.001"), B, 4, 2));
    EXPECT_EQ(BcdToStr(B), "0.00");
    EXPECT_FALSE(IsBcdNegative(B));
    EXPECT_FALSE(NormalizeBcd(StrToBcd("123.4"), B, 4, 2));

    // BcdCompare returns -1, 0 or 1 by numeric value, ignoring scale and the sign of zero.
    EXPECT_EQ(BcdCompare(StrToBcd("12.5"), StrToBcd("12.50")), 0);
    EXPECT_EQ(BcdCompare(StrToBcd("0"), StrToBcd("-0.00")), 0);
    EXPECT_EQ(BcdCompare(StrToBcd("-1"), StrToBcd("0")), -1);
    EXPECT_EQ(BcdCompare(StrToBcd("-2"), StrToBcd("-1.5")), -1);
    EXPECT_EQ(BcdCompare(StrToBcd("10"), StrToBcd("9.99")), 1);
    EXPECT_EQ(BcdCompare(StrToBcd("0.001"), StrToBcd("0.0009")), 1);
}
