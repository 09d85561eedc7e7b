/*
 * Checks Variant: which VarType each constructor picks, how each kind converts to string, integer,
 * double, boolean, currency, date, bytes and array, and how Compare relates values of mixed kinds.
 * The conversion and comparison tests are tables. In the conversion table each row holds a value
 * with its expected results, and marker entries (a null pointer, the words "cast" and "overflow",
 * NaN, -1) mean the matching exception is expected instead. SCOPED_TRACE labels each failure with
 * VarDescribe of the row, so a mismatch points to its case. The Empty and Null constants are
 * shared across the tests.
 */
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/variant.h>

using namespace Rtl;

namespace {

// A default-constructed Variant is Empty, which the tables keep apart from Null.
const Variant Empty;
const Variant Null = Variant::Null();

}  // namespace

TEST(Variant, TypesOfConstructedValues) {
    EXPECT_EQ(Empty.VarType(), varEmpty);
    EXPECT_EQ(Null.VarType(), varNull);
    EXPECT_EQ(Variant(true).VarType(), varBoolean);
    EXPECT_EQ(Variant(5).VarType(), varInteger);
    // An unsigned 32-bit value stays Integer only while it fits: 4000000000 is above 2147483647
    // and becomes Int64.
    EXPECT_EQ(Variant(std::uint32_t{7}).VarType(), varInteger);
    EXPECT_EQ(Variant(std::uint32_t{4000000000u}).VarType(), varInt64);
    EXPECT_EQ(Variant(std::int64_t{5}).VarType(), varInt64);
    // long long always maps to Int64, even for a value as small as 5.
    EXPECT_EQ(Variant(5LL).VarType(), varInt64);
    EXPECT_EQ(Variant(1.5).VarType(), varDouble);
    // A float widens to Double.
    EXPECT_EQ(Variant(1.5f).VarType(), varDouble);
    EXPECT_EQ(Variant(Currency::FromUnits(1)).VarType(), varCurrency);
    EXPECT_EQ(Variant::FromDateTime(1.0).VarType(), varDate);
    EXPECT_EQ(Variant("x").VarType(), varString);
    EXPECT_EQ(Variant(TBytes{1, 2}).VarType(), varBytes);
    EXPECT_EQ(VarArrayOf({1, "a"}).VarType(), varArray);
    // VarIsClear holds for Empty and Null but not for a zero value.
    EXPECT_TRUE(VarIsClear(Empty) && VarIsClear(Null) && !VarIsClear(Variant(0)));
    EXPECT_EQ(VarDescribe(VarArrayOf({1, "a", Null, TBytes{1, 2}})),
              "Array Variant[Integer(1), String(a), Null, Array Byte(2 bytes)]");
}

TEST(Variant, ConversionsFollowThePlatformRules) {
    const TDateTime Day = EncodeDate(2020, 1, 2);
    struct TCase {
        Variant Value;
        const char* String;    // nullptr: ToString raises a cast error
        const char* Integer;   // "cast" / "overflow" or the value
        double Double;         // NaN: ToDouble raises a cast error
        int Boolean;           // -1: ToBoolean raises
    };
    const double X = std::nan("");
    // Worked rows: Currency counts ten-thousandths, so 125000 units is 12.5 and rounds half to
    // even to 12; the date Day + 0.5 is 43832.5 as a number and rounds to 43832; true is -1 as a
    // number; " 12.5 " keeps its spaces as a string but converts to numbers; "$1F" reads as
    // hexadecimal 31 for ToInteger only; "True" and "false" convert to boolean but not to integer.
    const TCase Cases[] = {
        {Empty, "", "0", 0, 0},
        {Null, nullptr, "cast", X, -1},
        {Variant(true), "True", "-1", -1, 1},
        {Variant(false), "False", "0", 0, 0},
        {Variant(42), "42", "42", 42, 1},
        {Variant(std::int64_t{3000000000}), "3000000000", "overflow", 3e9, 1},
        {Variant(2.5), "2.5", "2", 2.5, 1},  // half to even
        {Variant(3.5), "3.5", "4", 3.5, 1},
        {Variant(0.1 + 0.2), "0.3", "0", 0.30000000000000004, 1},
        {Variant(1e20), "1E20", "overflow", 1e20, 1},
        {Variant(Currency::FromUnits(125000)), "12.5", "12", 12.5, 1},
        {Variant(Currency::FromUnits(-25000)), "-2.5", "-2", -2.5, 1},
        {Variant::FromDateTime(Day + 0.5), "2020-01-02 12:00:00", "43832", Day + 0.5, 1},
        {Variant("12"), "12", "12", 12, 1},
        {Variant(" 12.5 "), " 12.5 ", "12", 12.5, 1},
        {Variant("$1F"), "$1F", "31", X, -1},
        {Variant("True"), "True", "cast", X, 1},
        {Variant("false"), "false", "cast", X, 0},
        {Variant("0"), "0", "0", 0, 0},
        {Variant("abc"), "abc", "cast", X, -1},
        {Variant(""), "", "cast", X, -1},
        {Variant("99999999999"), "99999999999", "overflow", 99999999999.0, 1},
        {Variant(TBytes{'h', 'i'}), "hi", "cast", X, -1},
        {VarArrayOf({1, 2}), nullptr, "cast", X, -1},
    };
    // The four conversions of a row are checked separately, so one row can report several
    // failures.
    for (const auto& C : Cases) {
        SCOPED_TRACE(VarDescribe(C.Value));
        if (C.String)
            EXPECT_EQ(C.Value.ToString(), C.String);
        else
            EXPECT_THROW(C.Value.ToString(), EVariantTypeCastError);
        const std::string I = C.Integer;
        if (I == "cast")
            EXPECT_THROW(C.Value.ToInteger(), EVariantTypeCastError);
        else if (I == "overflow")
            EXPECT_THROW(C.Value.ToInteger(), EVariantOverflowError);
        else
            EXPECT_EQ(C.Value.ToInteger(), std::stoi(I));
        if (std::isnan(C.Double))
            EXPECT_THROW(C.Value.ToDouble(), EVariantTypeCastError);
        else
            EXPECT_EQ(C.Value.ToDouble(), C.Double);
        if (C.Boolean < 0)
            EXPECT_THROW(C.Value.ToBoolean(), EVariantTypeCastError);
        else
            EXPECT_EQ(C.Value.ToBoolean(), C.Boolean == 1);
    }
}

TEST(Variant, CurrencyDateBytesAndArrayConversions) {
    // ToCurrency scales by 10000, so 2.5 becomes 25000 units.
    EXPECT_EQ(Variant(2.5).ToCurrency().Units, 25000);
    EXPECT_EQ(Variant("1.23456").ToCurrency().Units, 12346);  // exact text, half to even
    EXPECT_EQ(Variant(7).ToCurrency().Units, 70000);
    // true is -1, which is -10000 units.
    EXPECT_EQ(Variant(true).ToCurrency().Units, -10000);
    // 2^62 times 10000 is beyond the Int64 range.
    EXPECT_THROW(Variant(std::int64_t{1} << 62).ToCurrency(), EVariantOverflowError);
    EXPECT_THROW(Variant(1e300).ToCurrency(), EVariantOverflowError);
    EXPECT_THROW(Variant("x").ToCurrency(), EVariantTypeCastError);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must survive ToInt64
    // exactly.
    EXPECT_EQ(Variant(std::int64_t{9007199254740993}).ToInt64(), 9007199254740993);
    // Currency to Int64 rounds half to even: 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(Variant(Currency::FromUnits(25000)).ToInt64(), 2);
    EXPECT_EQ(Variant(Currency::FromUnits(35000)).ToInt64(), 4);

    const TDateTime T = EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 0);
    EXPECT_EQ(Variant("2021-03-04 05:06:07").ToDateTime(), T);
    EXPECT_EQ(Variant::FromDateTime(T).ToString(), "2021-03-04 05:06:07");
    // A number converts to a date directly as the day count.
    EXPECT_EQ(Variant(1.5).ToDateTime(), 1.5);
    EXPECT_THROW(Variant("soon").ToDateTime(), EVariantTypeCastError);
    EXPECT_THROW(Null.ToDateTime(), EVariantTypeCastError);

    EXPECT_EQ(Variant("ab").ToBytes(), (TBytes{'a', 'b'}));
    // Empty gives no bytes, while Null and numbers raise.
    EXPECT_EQ(Empty.ToBytes(), TBytes{});
    EXPECT_THROW(Null.ToBytes(), EVariantTypeCastError);
    EXPECT_THROW(Variant(1).ToBytes(), EVariantTypeCastError);

    const Variant A = VarArrayOf({1, "two", Null});
    ASSERT_EQ(A.ToArray().size(), 3u);
    EXPECT_EQ(A.ToArray()[1].ToString(), "two");
    EXPECT_TRUE(A.ToArray()[2].IsNull());
    EXPECT_THROW(Variant(1).ToArray(), EVariantTypeCastError);

    // VarToStr turns Null into an empty string where ToString would raise.
    EXPECT_EQ(VarToStr(Null), "");
    EXPECT_EQ(VarToStr(Variant(1.5)), "1.5");
    try {
        Variant("abc").ToInteger();
    } catch (const EVariantTypeCastError& E) {
        // The message names both the source and the target type.
        EXPECT_EQ(E.Message(), "Could not convert variant of type (String) into type (Integer)");
    }
}

TEST(Variant, ComparisonTable) {
    const TDateTime Day = EncodeDate(2020, 1, 1);
    // Strings facing numbers are parsed as numbers ("5.0" equals 5); two strings compare
    // case-sensitively by code point, so "é" (233) is above "z" (122); Empty equals 0 and "" but
    // not Null; Null equals only Null; large Int64 values and integer strings compare exactly past
    // 2^53; NaN is never equal.
    const struct {
        Variant A, B;
        TVariantRelationship R;
    } Cases[] = {
        {Variant("5"), Variant(5), vrEqual},
        {Variant(5), Variant("5"), vrEqual},
        {Variant("5.0"), Variant(5), vrEqual},
        {Variant("4.5"), Variant(5), vrLessThan},
        {Variant(" 6"), Variant(std::int64_t{5}), vrGreaterThan},
        {Null, Null, vrEqual},
        {Null, Variant(5), vrNotEqual},
        {Variant(""), Null, vrNotEqual},
        {Empty, Empty, vrEqual},
        {Empty, Null, vrNotEqual},
        {Empty, Variant(0), vrEqual},
        {Empty, Variant(""), vrEqual},
        {Variant(1), Empty, vrGreaterThan},
        {Variant(1), Variant(2), vrLessThan},
        {Variant(2.5), Variant(2), vrGreaterThan},
        {Variant(Currency::FromUnits(15000)), Variant(1.5), vrEqual},
        {Variant(Currency::FromUnits(15000)), Variant(1), vrGreaterThan},
        {Variant(std::int64_t{9007199254740993}), Variant(std::int64_t{9007199254740992}), vrGreaterThan},
        {Variant("9007199254740993"), Variant(std::int64_t{9007199254740992}), vrGreaterThan},
        {Variant("a"), Variant("b"), vrLessThan},
        {Variant("a"), Variant("A"), vrGreaterThan},  // case-sensitive
        {Variant("é"), Variant("z"), vrGreaterThan},  // by code point
        {Variant(true), Variant(false), vrGreaterThan},
        {Variant(true), Variant(-1), vrEqual},
        {Variant(true), Variant("True"), vrEqual},
        {Variant::FromDateTime(Day), Variant("2020-01-01"), vrEqual},
        {Variant::FromDateTime(Day), Variant(Day + 1), vrLessThan},
        {Variant(std::nan("")), Variant(1.0), vrNotEqual},
        {Variant(TBytes{1, 2}), Variant(TBytes{1, 2}), vrEqual},
        {Variant(TBytes{1, 2}), Variant(TBytes{1, 3}), vrLessThan},
        {Variant(TBytes{1}), Variant(1), vrNotEqual},
        {VarArrayOf({1, "x"}), VarArrayOf({"1", "x"}), vrEqual},
        {VarArrayOf({1, "x"}), VarArrayOf({1, "y"}), vrNotEqual},
        {VarArrayOf({1}), Variant(1), vrNotEqual},
        {VarArrayOf({Null}), VarArrayOf({Null}), vrEqual},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(VarDescribe(C.A) + " vs " + VarDescribe(C.B));
        EXPECT_EQ(C.A.Compare(C.B), C.R);
        // operator== must agree with Compare returning vrEqual.
        EXPECT_EQ(C.A == C.B, C.R == vrEqual);
    }
    // A string that does not parse as a number cannot be compared with one.
    EXPECT_THROW(Variant("abc").Compare(Variant(5)), EVariantTypeCastError);
    // The cast to void discards the comparison result, so only the exception matters.
    EXPECT_THROW((void)(Variant(5) == Variant("five")), EVariantTypeCastError);
    EXPECT_TRUE(Variant(5) != Variant(6));
}
