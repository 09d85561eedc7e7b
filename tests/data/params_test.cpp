// Parameters: the As… setters and their types, the native value layouts that go on the wire,
// the inverse (reading a native value), lookups by name and copying between lists.
#include <functional>

#include <gtest/gtest.h>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fields.h>
#include <quorvel/data/params.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/component.h>
#include <quorvel/rtl/datetime.h>

#include "fields_store.h"

using namespace Data;
using FieldsTest::Hex;

namespace {

// The buffer is pre-filled with 0xCC, so any byte that GetData leaves unwritten shows up as CC in
// the hex instead of passing as a zero; types of size 0 skip GetData.
Rtl::TBytes NativeBytes(const TParam& Param) {
    Rtl::TBytes Bytes(static_cast<std::size_t>(Param.GetDataSize()), 0xCC);
    if (!Bytes.empty()) Param.GetData(Bytes.data());
    return Bytes;
}

struct TLayoutCase {
    const char* Name;
    std::function<void(TParam&)> Set;
    TFieldType Type;
    std::string Bytes;
};

// One table serves both the layout test and the read-back test; the static vector is built on
// first use only.
const std::vector<TLayoutCase>& LayoutCases() {
    // Unlike fields, text and var-byte parameters are sized by the value: "h" plus two UTF-8 bytes
    // gives 3 bytes plus a terminator, a blob gets no terminator, and var-bytes get a two-byte
    // length with no padding.
    static const std::vector<TLayoutCase> Cases = {
        {"AsInteger", [](TParam& P) { P.SetAsInteger(5); }, ftInteger, "05 00 00 00"},
        {"AsSmallInt", [](TParam& P) { P.SetAsSmallInt(-2); }, ftSmallint, "FE FF"},
        {"AsWord", [](TParam& P) { P.SetAsWord(65535); }, ftWord, "FF FF"},
        {"AsShortInt", [](TParam& P) { P.SetAsShortInt(-1); }, ftShortint, "FF"},
        {"AsByte", [](TParam& P) { P.SetAsByte(200); }, ftByte, "C8"},
        {"AsLongWord", [](TParam& P) { P.SetAsLongWord(4294967295u); }, ftLongWord, "FF FF FF FF"},
        {"AsLargeInt", [](TParam& P) { P.SetAsLargeInt(-2); }, ftLargeint, "FE FF FF FF FF FF FF FF"},
        {"AsBoolean", [](TParam& P) { P.SetAsBoolean(true); }, ftBoolean, "FF FF"},
        {"AsFloat", [](TParam& P) { P.SetAsFloat(1.5); }, ftFloat, "00 00 00 00 00 00 F8 3F"},
        {"AsSingle", [](TParam& P) { P.SetAsSingle(1.5f); }, ftSingle, "00 00 C0 3F"},
        {"AsCurrency", [](TParam& P) { P.SetAsCurrency(12.34); }, ftCurrency, "AE 47 E1 7A 14 AE 28 40"},
        {"AsDate", [](TParam& P) { P.SetAsDate(Rtl::EncodeDate(2000, 1, 1)); }, ftDate, "08 24 0B 00"},
        {"AsTime", [](TParam& P) { P.SetAsTime(Rtl::EncodeTime(12, 0, 0, 500)); }, ftTime, "F4 2F 93 02"},
        {"AsDateTime", [](TParam& P) { P.SetAsDateTime(Rtl::EncodeDate(2000, 1, 1) + 0.5); }, ftDateTime,
         "00 00 07 5B C2 AF CC 42"},
        {"AsSQLTimeStamp", [](TParam& P) { P.SetAsSQLTimeStamp(Rtl::TSQLTimeStamp{2024, 2, 29, 13, 45, 30, 123}); },
         ftTimeStamp, "E8 07 02 00 1D 00 0D 00 2D 00 1E 00 7B 00 00 00"},
        {"AsFMTBCD", [](TParam& P) { P.SetAsFMTBCD(Rtl::StrToBcd("-1.5")); }, ftFMTBcd,
         "02 81 15 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"AsBCD", [](TParam& P) { P.SetAsBCD(Rtl::Currency::FromUnits(123400)); }, ftBCD,
         "06 04 12 34 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"AsString", [](TParam& P) { P.SetAsString("h\xC3\xA9"); }, ftString, "68 C3 A9 00"},
        {"AsMemo", [](TParam& P) { P.SetAsMemo("x"); }, ftMemo, "78 00"},
        {"AsWideString", [](TParam& P) { P.SetAsWideString("h\xC3\xA9"); }, ftWideString, "68 00 E9 00 00 00"},
        {"AsWideMemo", [](TParam& P) { P.SetAsWideMemo("\xF0\x9F\x98\x80"); }, ftWideMemo, "3D D8 00 DE 00 00"},
        {"AsBlob", [](TParam& P) { P.SetAsBlob({1, 2, 3}); }, ftBlob, "01 02 03"},
        {"AsBytes", [](TParam& P) { P.SetAsBytes({1, 2}); }, ftVarBytes, "02 00 01 02"},
    };
    return Cases;
}

// Each setter must also fix the data type, mark the parameter bound and leave it not null.
TEST(Params, EachSetterFixesTheTypeAndTheNativeLayout) {
    for (const TLayoutCase& C : LayoutCases()) {
        SCOPED_TRACE(C.Name);
        TParam Param;
        C.Set(Param);
        EXPECT_EQ(Param.GetDataType(), C.Type);
        EXPECT_TRUE(Param.GetBound());
        EXPECT_FALSE(Param.IsNull());
        EXPECT_EQ(Hex(NativeBytes(Param)), C.Bytes);
    }
}

// Feeding a parameter's native bytes into a second one of the same type must reproduce both the
// bytes and the text value.
TEST(Params, NativeValuesReadBackUnchanged) {
    for (const TLayoutCase& C : LayoutCases()) {
        SCOPED_TRACE(C.Name);
        TParam Source;
        C.Set(Source);
        const Rtl::TBytes Bytes = NativeBytes(Source);
        TParam Target;
        Target.SetDataType(C.Type);
        // The byte count goes along with the bytes so SetData can refuse data that is too short
        // for the type.
        Target.SetData(Bytes.data(), static_cast<int>(Bytes.size()));
        EXPECT_EQ(Hex(NativeBytes(Target)), C.Bytes);
        EXPECT_EQ(Target.GetAsString(), Source.GetAsString());
    }
}

TEST(Params, NullValuesKeepTheirTypesLayout) {
    TParam Int;
    Int.SetDataType(ftInteger);
    Int.SetValue(Rtl::Variant::Null());
    EXPECT_TRUE(Int.IsNull());
    EXPECT_TRUE(Int.GetBound());
    // The zeros here, not CC, show that GetData writes the whole layout even for a null value.
    EXPECT_EQ(Hex(NativeBytes(Int)), "00 00 00 00");
    TParam Str;
    Str.SetDataType(ftString);
    EXPECT_EQ(Hex(NativeBytes(Str)), "00");
    TParam Stamp;
    Stamp.SetDataType(ftTimeStamp);
    EXPECT_EQ(Stamp.GetDataSize(), 16);
    TParam Blob;
    Blob.SetDataType(ftBlob);
    EXPECT_EQ(Blob.GetDataSize(), 0);
    TParam Unknown;
    EXPECT_EQ(Unknown.GetDataSize(), 0);
    // Clear keeps the type.
    Int.SetAsInteger(3);
    Int.Clear();
    EXPECT_TRUE(Int.IsNull());
    EXPECT_EQ(Int.GetDataType(), ftInteger);
}

// An untyped parameter takes its type from the variant: 64-bit integers give ftLargeint, byte
// arrays ftBlob rather than ftVarBytes, and null leaves ftUnknown.
TEST(Params, ValuesTakeTheirTypeOnlyWhenNoneIsSet) {
    struct Case { Rtl::Variant Value; TFieldType Type; };
    const Case Cases[] = {
        {Rtl::Variant(5), ftInteger},
        {Rtl::Variant(std::int64_t{5}), ftLargeint},
        {Rtl::Variant(2.5), ftFloat},
        {Rtl::Variant(true), ftBoolean},
        {Rtl::Variant("x"), ftString},
        {Rtl::Variant::FromDateTime(1.0), ftDateTime},
        {Rtl::Variant(Rtl::TBytes{1}), ftBlob},
        {Rtl::Variant::Null(), ftUnknown},
    };
    for (const Case& C : Cases) {
        TParam Param;
        Param.SetValue(C.Value);
        EXPECT_EQ(Param.GetDataType(), C.Type) << C.Value.ToString();
    }
    // Once a type is set, a value of another kind is converted to it: the text "12" becomes the
    // SmallInt 12, stored as 0C 00.
    TParam Typed;
    Typed.SetDataType(ftSmallint);
    Typed.SetValue(Rtl::Variant("12"));
    EXPECT_EQ(Typed.GetDataType(), ftSmallint);
    EXPECT_EQ(Hex(NativeBytes(Typed)), "0C 00");
}

TEST(Params, BadValuesAndShortDataAreRefused) {
    TParam Small;
    Small.SetName("n");
    Small.SetDataType(ftSmallint);
    // SetValue accepts 70000 for a SmallInt; the range is checked only when GetData builds the
    // native value.
    Small.SetValue(Rtl::Variant(70000));
    Rtl::TBytes Buffer(2);
    try {
        Small.GetData(Buffer.data());
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Value of parameter 'n' is out of range for type SmallInt");
    }
    TParam Int;
    Int.SetDataType(ftInteger);
    Int.SetValue(Rtl::Variant("abc"));
    EXPECT_THROW(Int.GetData(Buffer.data()), Rtl::Exception);

    TParam Short;
    Short.SetName("d");
    Short.SetDataType(ftDateTime);
    const std::uint8_t Three[3] = {1, 2, 3};
    try {
        // A date-time needs 8 bytes, so 3 bytes are refused with a message giving both counts.
        Short.SetData(Three, 3);
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Parameter 'd' needs 8 bytes of data, got 3");
    }
    TParam Var;
    Var.SetDataType(ftVarBytes);
    // The length prefix claims 9 bytes with only 2 following, and the parameter refuses it, unlike
    // a field read, which cuts such a count to the buffer.
    const std::uint8_t Claims9[4] = {9, 0, 1, 2};
    EXPECT_THROW(Var.SetData(Claims9, 4), EDatabaseError);
}

// ParamByName ignores case ("ID" finds "Id") and throws when nothing matches, prefixing the owning
// component's name, while FindParam returns null.
TEST(Params, ParamByNameAndFindParam) {
    Rtl::TComponent Query(nullptr);
    Query.SetName("Query1");
    TParams Params(&Query);
    TParam* Id = Params.CreateParam(ftInteger, "Id", ptInput);
    Params.CreateParam(ftString, "Name", ptInput);
    EXPECT_EQ(Params.Count(), 2);
    EXPECT_EQ(Params.ParamByName("ID"), Id);
    EXPECT_EQ(Params.FindParam("nope"), nullptr);
    EXPECT_EQ(Id->Index(), 0);
    try {
        Params.ParamByName("nope");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Query1: Parameter 'nope' not found");
    }
    TParams Unowned;
    try {
        Unowned.ParamByName("x");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Parameter 'x' not found");
    }
    // With two parameters index 2 is out of range, which throws EListError.
    EXPECT_THROW(Params.Items(2), Rtl::EListError);
}

TEST(Params, AssignAndAssignValues) {
    TParams Source;
    Source.CreateParam(ftUnknown, "id", ptInput)->SetAsInteger(7);
    Source.CreateParam(ftUnknown, "other", ptInput)->SetAsString("x");

    // A statement that uses :id twice has two parameters of that name; both get the value.
    TParams Target;
    // AssignValues matches names without regard to case, so both ID and Id take 7 and the integer
    // type, while name, which Source lacks, keeps its value.
    Target.CreateParam(ftUnknown, "ID", ptInput);
    Target.CreateParam(ftUnknown, "name", ptInput)->SetAsString("keep");
    Target.CreateParam(ftUnknown, "Id", ptInput);
    Target.AssignValues(Source);
    EXPECT_EQ(Target[0]->GetAsInteger(), 7);
    EXPECT_EQ(Target[0]->GetDataType(), ftInteger);
    EXPECT_EQ(Target[2]->GetAsInteger(), 7);
    EXPECT_EQ(Target[1]->GetAsString(), "keep");

    TParams Copy;
    // Assign gives Copy its own parameters: changing one of them makes the lists unequal and
    // leaves Source at 7, and each copied parameter points to Copy as its collection.
    Copy.Assign(Source);
    EXPECT_TRUE(Copy.IsEqual(Source));
    Copy[0]->SetAsInteger(8);
    EXPECT_FALSE(Copy.IsEqual(Source));
    EXPECT_EQ(Source[0]->GetAsInteger(), 7);
    EXPECT_EQ(Copy[1]->Collection(), &Copy);

    // RemoveParam hands back the removed parameter, which no longer belongs to any collection.
    auto Removed = Copy.RemoveParam(Copy[0]);
    ASSERT_TRUE(Removed);
    EXPECT_EQ(Removed->Collection(), nullptr);
    EXPECT_EQ(Copy.Count(), 1);
}

TEST(Params, AssignFieldTakesTypeValueAndName) {
    FieldsTest::TStoreDataSet DataSet;
    auto* Field = new TSmallintField(nullptr);
    Field->SetFieldName("Qty");
    Field->SetDataSet(&DataSet);
    Field->SetAsInteger(12);

    TParam Param;
    Param.SetName("qty");
    // AssignField takes the field's name, type and value, so "qty" becomes "Qty" and 12 is laid
    // out as a SmallInt.
    Param.AssignField(Field);
    EXPECT_EQ(Param.GetName(), "Qty");
    EXPECT_EQ(Param.GetDataType(), ftSmallint);
    EXPECT_EQ(Hex(NativeBytes(Param)), "0C 00");

    TParam Old;
    Old.SetName("OLD_qty");
    // AssignFieldValue keeps the parameter's own name and takes only the field's type together
    // with the given value, so a null value still leaves the parameter bound.
    Old.AssignFieldValue(Field, Rtl::Variant::Null());
    EXPECT_EQ(Old.GetName(), "OLD_qty");
    EXPECT_EQ(Old.GetDataType(), ftSmallint);
    EXPECT_TRUE(Old.IsNull());
    EXPECT_TRUE(Old.GetBound());

    Field->Clear();
    // Assigning a cleared field makes the parameter null as well.
    Param.AssignField(Field);
    EXPECT_TRUE(Param.IsNull());
}

}  // namespace
