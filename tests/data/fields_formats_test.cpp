// Field values in their native record-buffer formats: data sizes and the exact bytes each field
// class writes, conversions between types, and the conversion errors with their messages.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/exceptions.h>

#include "fields_store.h"

using namespace Data;
using FieldsTest::Hex;
using FieldsTest::TStoreDataSet;

namespace {

// A field of Type named F (with Size where the type has one) bound to DataSet.
TField* MakeField(TStoreDataSet& DataSet, TFieldType Type, int Size = -1, const std::string& Name = "F") {
    // The unique_ptr frees the new field if naming, sizing or binding throws; release gives up
    // that guard only after the field is bound to DataSet, and the tests never delete the returned
    // pointer.
    std::unique_ptr<TField> Field(CreateFieldOfType(Type, nullptr, Name));
    Field->SetFieldName(Name);
    // A Size of -1 keeps the class's own size; 0 is still applied, as the size table passes it for
    // the fixed-size types.
    if (Size >= 0) Field->SetSize(Size);
    // Every field whose class is TBCDField, or derives from it, gets precision 0 before it is
    // bound, so the given Size is the only setting the BCD cases change.
    if (auto* Bcd = dynamic_cast<TBCDField*>(Field.get())) Bcd->SetPrecision(0);
    Field->SetDataSet(&DataSet);
    return Field.release();
}

// Hex of Count bytes: Prefix followed by zero bytes.
std::string Padded(const std::string& Prefix, int Count) {
    std::string S = Prefix;
    // Each byte in Prefix takes two hex digits and one separating space, so n bytes take 3n-1
    // characters and (3n-1+1)/3 gives n back; e.g. "61 62 63" has 8 characters, (8+1)/3 = 3, and
    // eight " 00" are added to reach 11 bytes.
    int Have = Prefix.empty() ? 0 : static_cast<int>((Prefix.size() + 1) / 3);
    // With an empty Prefix the first byte is written as "00" with no leading space, matching Hex's
    // spacing.
    for (; Have < Count; ++Have) S += S.empty() ? "00" : " 00";
    return S;
}

// Checks that the free function NativeDataSize and a bound field's DataSize agree on one table:
// text adds a terminator byte (10 gives 11), wide text doubles and adds two (3 gives 8), var-bytes
// add two for the length (7 gives 9), and blobs take no record bytes.
TEST(FieldsFormats, DataSizesFollowTheResultStreamTable) {
    struct Case { TFieldType Type; int Size; int Expected; };
    const Case Cases[] = {
        {ftString, 10, 11}, {ftFixedChar, 5, 6}, {ftWideString, 10, 22}, {ftFixedWideChar, 3, 8},
        {ftSmallint, 0, 2}, {ftInteger, 0, 4}, {ftAutoInc, 0, 4}, {ftWord, 0, 2},
        {ftLargeint, 0, 8}, {ftLongWord, 0, 4}, {ftShortint, 0, 1}, {ftByte, 0, 1},
        {ftBoolean, 0, 2}, {ftFloat, 0, 8}, {ftCurrency, 0, 8}, {ftSingle, 0, 4},
        {ftExtended, 0, 8}, {ftDate, 0, 4}, {ftTime, 0, 4}, {ftDateTime, 0, 8},
        {ftBCD, 4, 34}, {ftFMTBcd, 8, 34}, {ftTimeStamp, 0, 16}, {ftGuid, 38, 39},
        {ftBytes, 7, 7}, {ftVarBytes, 7, 9}, {ftBlob, 0, 0}, {ftMemo, 0, 0}, {ftWideMemo, 0, 0},
    };
    TStoreDataSet DataSet;
    for (const Case& C : Cases) {
        SCOPED_TRACE(FieldTypeName(C.Type));
        EXPECT_EQ(NativeDataSize(C.Type, C.Size), C.Expected);
        // Each field is named after its type, so every field in the one shared dataset has its own
        // name, and the trace and the name match in failures.
        const TField* Field = MakeField(DataSet, C.Type, C.Type == ftGuid ? 38 : C.Size, FieldTypeName(C.Type));
        EXPECT_EQ(Field->GetDataType(), C.Type);
        EXPECT_EQ(Field->DataSize(), C.Expected);
    }
}

TEST(FieldsFormats, BlobTypesAndClasses) {
    // Walks every enum value from ftUnknown to ftSingle and checks IsBlobType against the expected
    // set: the range ftBlob to ftTypedBinary plus the three separately listed types.
    for (int T = ftUnknown; T <= ftSingle; ++T) {
        const auto Type = static_cast<TFieldType>(T);
        const bool Blob = (T >= ftBlob && T <= ftTypedBinary) || T == ftOraBlob || T == ftOraClob || T == ftWideMemo;
        EXPECT_EQ(IsBlobType(Type), Blob) << FieldTypeName(Type);
        // Types without a default class return null here and are checked only through IsBlobType.
        if (const TFieldClassInfo* Info = DefaultFieldClass(Type)) {
            EXPECT_EQ(Info->IsBlob, Blob) << FieldTypeName(Type);
        }
    }
    EXPECT_TRUE(TBlobField::IsBlob());
    EXPECT_TRUE(TMemoField::IsBlob());
    EXPECT_FALSE(TStringField::IsBlob());
    // ftFixedChar has no class of its own; it shares TStringField.
    EXPECT_STREQ(DefaultFieldClass(ftFixedChar)->ClassName, "TStringField");
    EXPECT_STREQ(DefaultFieldClass(ftWideMemo)->ClassName, "TWideMemoField");
    EXPECT_EQ(DefaultFieldClass(ftCursor), nullptr);
    EXPECT_EQ(DefaultFieldClass(ftVariant), nullptr);
    // Creating a field of a type with no default class must throw EDatabaseError naming the field;
    // FAIL ends the test if it returns instead.
    try {
        CreateFieldOfType(ftADT, nullptr, "Obj");
        FAIL() << "a type without field class was created";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Field 'Obj' is of an unknown type");
    }
}

// Each case writes one value through a setter and compares the exact stored bytes in hex, padding
// included: text that does not fit is cut (abcdef into size 3 keeps abc), and a multi-byte UTF-8
// character or a UTF-16 surrogate pair that does not fit whole is dropped, not split.
TEST(FieldsFormats, EachTypeWritesItsNativeBytes) {
    struct Case {
        const char* Name;
        TFieldType Type;
        int Size;
        std::function<void(TField&)> Set;
        std::string Bytes;
    };
    // Cases that share bytes with params_test show how values map: currency 123400 units gives the
    // same double as SetAsCurrency(12.34), the date 2000-01-01 + 0.75 gives the same bytes as a
    // plain date (the time part is dropped), and a time keeps only its clock part.
    const Case Cases[] = {
        {"string", ftString, 10, [](TField& F) { F.SetAsString("abc"); }, Padded("61 62 63", 11)},
        {"string of exactly Size", ftString, 3, [](TField& F) { F.SetAsString("abc"); }, "61 62 63 00"},
        {"string cut to Size", ftString, 3, [](TField& F) { F.SetAsString("abcdef"); }, "61 62 63 00"},
        {"UTF-8 not split", ftString, 2, [](TField& F) { F.SetAsString("h\xC3\xA9"); }, "68 00 00"},
        {"fixed char", ftFixedChar, 2, [](TField& F) { F.SetAsString("x"); }, "78 00 00"},
        {"wide string", ftWideString, 3, [](TField& F) { F.SetAsString("h\xC3\xA9"); }, "68 00 E9 00 00 00 00 00"},
        {"wide surrogate pair", ftWideString, 2, [](TField& F) { F.SetAsString("\xF0\x9F\x98\x80"); },
         "3D D8 00 DE 00 00"},
        {"wide pair not split", ftWideString, 1, [](TField& F) { F.SetAsString("\xF0\x9F\x98\x80"); }, "00 00 00 00"},
        {"smallint", ftSmallint, -1, [](TField& F) { F.SetAsInteger(-2); }, "FE FF"},
        {"integer", ftInteger, -1, [](TField& F) { F.SetAsInteger(5); }, "05 00 00 00"},
        {"autoinc", ftAutoInc, -1, [](TField& F) { F.SetAsInteger(42); }, "2A 00 00 00"},
        {"word", ftWord, -1, [](TField& F) { F.SetAsInteger(65535); }, "FF FF"},
        {"largeint", ftLargeint, -1, [](TField& F) { F.SetAsLargeInt(-1); }, "FF FF FF FF FF FF FF FF"},
        {"longword", ftLongWord, -1, [](TField& F) { F.SetAsLargeInt(4294967295LL); }, "FF FF FF FF"},
        {"shortint", ftShortint, -1, [](TField& F) { F.SetAsInteger(-128); }, "80"},
        {"byte", ftByte, -1, [](TField& F) { F.SetAsInteger(255); }, "FF"},
        {"boolean true", ftBoolean, -1, [](TField& F) { F.SetAsBoolean(true); }, "FF FF"},
        {"boolean false", ftBoolean, -1, [](TField& F) { F.SetAsBoolean(false); }, "00 00"},
        {"float", ftFloat, -1, [](TField& F) { F.SetAsFloat(1.5); }, "00 00 00 00 00 00 F8 3F"},
        {"currency as double", ftCurrency, -1, [](TField& F) { F.SetAsCurrency(Rtl::Currency::FromUnits(123400)); },
         "AE 47 E1 7A 14 AE 28 40"},
        {"extended as double", ftExtended, -1, [](TField& F) { F.SetAsFloat(1.5); }, "00 00 00 00 00 00 F8 3F"},
        {"single", ftSingle, -1, [](TField& F) { F.SetAsFloat(1.5); }, "00 00 C0 3F"},
        {"date 0001-01-01", ftDate, -1, [](TField& F) { F.SetAsDateTime(Rtl::EncodeDate(1, 1, 1)); }, "01 00 00 00"},
        {"date 2000-01-01", ftDate, -1, [](TField& F) { F.SetAsDateTime(Rtl::EncodeDate(2000, 1, 1) + 0.75); },
         "08 24 0B 00"},
        {"time", ftTime, -1,
         [](TField& F) { F.SetAsDateTime(Rtl::EncodeDate(2000, 1, 1) + Rtl::EncodeTime(12, 0, 0, 500)); },
         "F4 2F 93 02"},
        {"datetime", ftDateTime, -1,
         [](TField& F) { F.SetAsDateTime(Rtl::EncodeDate(2000, 1, 1) + Rtl::EncodeTime(12, 0, 0, 0)); },
         "00 00 07 5B C2 AF CC 42"},
        {"timestamp", ftTimeStamp, -1,
         [](TField& F) { F.SetAsSQLTimeStamp(Rtl::TSQLTimeStamp{2024, 2, 29, 13, 45, 30, 123}); },
         "E8 07 02 00 1D 00 0D 00 2D 00 1E 00 7B 00 00 00"},
        {"fmtbcd", ftFMTBcd, 8, [](TField& F) { F.SetAsString("-1.5"); }, Padded("02 81 15", 34)},
        {"fmtbcd exact", ftFMTBcd, 8, [](TField& F) { F.SetAsString("12345678901234567890.25"); },
         Padded("16 02 12 34 56 78 90 12 34 56 78 90 25", 34)},
        {"bcd from currency", ftBCD, 4, [](TField& F) { F.SetAsCurrency(Rtl::Currency::FromUnits(123400)); },
         Padded("06 04 12 34 00", 34)},
        {"guid", ftGuid, 38, [](TField& F) { F.SetAsString("{0A1B2C3D-0000-0000-0000-000000000001}"); },
         "7B 30 41 31 42 32 43 33 44 2D 30 30 30 30 2D 30 30 30 30 2D 30 30 30 30 2D 30 30 30 30 30 30 30 30 30 "
         "30 30 31 7D 00"},
        {"bytes padded", ftBytes, 4, [](TField& F) { F.SetAsBytes({1, 2}); }, "01 02 00 00"},
        {"varbytes", ftVarBytes, 4, [](TField& F) { F.SetAsBytes({1, 2}); }, "02 00 01 02 00 00"},
    };
    // Each case gets a fresh dataset, so no value from an earlier case is left in the store.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TStoreDataSet DataSet;
        TField* Field = MakeField(DataSet, C.Type, C.Size);
        C.Set(*Field);
        const auto Raw = DataSet.Raw(Field);
        ASSERT_TRUE(Raw.has_value());
        EXPECT_EQ(Hex(*Raw), C.Bytes);
        // The field takes its own bytes back unchanged (what the client does with a received value).
        TValueBuffer Buffer(static_cast<std::size_t>(Field->DataSize()));
        // GetData returns false for a null value, so this also checks that the setter stored a
        // value.
        ASSERT_TRUE(Field->GetData(Buffer.data()));
        Field->SetData(Buffer.data());
        EXPECT_EQ(Hex(*DataSet.Raw(Field)), C.Bytes);
    }
}

TEST(FieldsFormats, ReadsValuesFromNativeBytes) {
    TStoreDataSet DataSet;
    TField* Str = MakeField(DataSet, ftString, 4, "S");
    TField* Wide = MakeField(DataSet, ftWideString, 2, "W");
    TField* Bool = MakeField(DataSet, ftBoolean, -1, "B");
    TField* VarBytes = MakeField(DataSet, ftVarBytes, 3, "V");
    TField* DateTime = MakeField(DataSet, ftDateTime, -1, "DT");
    // A text filling its buffer without terminator (from outside) ends at the buffer's end.
    DataSet.SetRaw(Str, Rtl::TBytes{'w', 'x', 'y', 'z', 'q'});
    EXPECT_EQ(Str->GetAsString(), "wxyzq");
    // Reading stops at the first zero byte, so the later 'b' is ignored.
    DataSet.SetRaw(Str, Rtl::TBytes{'a', 0, 'b', 0, 0});
    EXPECT_EQ(Str->GetAsString(), "a");
    // The wide buffer holds UTF-16 little-endian units (0x20AC, then 'A', then a zero terminator),
    // which come back as UTF-8.
    DataSet.SetRaw(Wide, Rtl::TBytes{0xAC, 0x20, 0x41, 0x00, 0, 0});
    EXPECT_EQ(Wide->GetAsString(), "\xE2\x82\xAC" "A");
    // Any non-zero 16-bit value is true.
    DataSet.SetRaw(Bool, Rtl::TBytes{0x00, 0x01});
    EXPECT_TRUE(Bool->GetAsBoolean());
    // A used-byte count beyond the buffer is cut to the buffer.
    DataSet.SetRaw(VarBytes, Rtl::TBytes{0xFF, 0xFF, 1, 2, 3});
    EXPECT_EQ(VarBytes->GetAsBytes(), (Rtl::TBytes{1, 2, 3}));
    // A date-time value that is not a day number in the calendar is refused, not misread.
    DataSet.SetRaw(DateTime, Rtl::TBytes(8, 0));
    EXPECT_THROW(DateTime->GetAsDateTime(), Rtl::EConvertError);
}

// Each case sets text, reads it back as text, float and variant, then feeds the variant into a
// second field, which must show the same text again.
TEST(FieldsFormats, Conversions) {
    struct Case {
        TFieldType Type;
        int Size;
        std::string Input;      // set through AsString
        std::string AsString;   // read back
        double AsFloat;
        Rtl::TVarType VarType;
    };
    // Several rows show limits: " 42 " is trimmed, 9007199254740993 keeps its digits as text but
    // becomes 2^53 as a double, 4000000000 is beyond 32 bits so the variant is Int64, and 0.1 in a
    // single reads back as text 0.1 but as the float value of 0.1f.
    const Case Cases[] = {
        {ftInteger, -1, " 42 ", "42", 42, Rtl::varInteger},
        {ftSmallint, -1, "-7", "-7", -7, Rtl::varInteger},
        {ftLargeint, -1, "9007199254740993", "9007199254740993", 9007199254740992.0, Rtl::varInt64},
        {ftLongWord, -1, "4000000000", "4000000000", 4e9, Rtl::varInt64},
        {ftFloat, -1, "2.5", "2.5", 2.5, Rtl::varDouble},
        {ftSingle, -1, "0.1", "0.1", static_cast<double>(0.1f), Rtl::varDouble},
        {ftCurrency, -1, "12.34", "12.34", 12.34, Rtl::varDouble},
        {ftBoolean, -1, "tr", "True", 0, Rtl::varBoolean},
        {ftBoolean, -1, "F", "False", 0, Rtl::varBoolean},
        {ftString, 20, "12.5", "12.5", 12.5, Rtl::varString},
        {ftBCD, 2, "12.345", "12.34", 12.34, Rtl::varCurrency},
        {ftFMTBcd, 30, "0.1000000000000000000001", "0.1000000000000000000001", 0.1, Rtl::varString},
        {ftDate, -1, "2024-02-29", "2024-02-29", Rtl::EncodeDate(2024, 2, 29), Rtl::varDate},
        {ftTime, -1, "13:45:30", "13:45:30", Rtl::EncodeTime(13, 45, 30, 0), Rtl::varDate},
        {ftDateTime, -1, "2024-02-29 13:45:30.250", "2024-02-29 13:45:30.250",
         Rtl::EncodeDate(2024, 2, 29) + Rtl::EncodeTime(13, 45, 30, 250), Rtl::varDate},
        {ftTimeStamp, -1, "1999-12-31 23:59:59", "1999-12-31 23:59:59",
         Rtl::EncodeDate(1999, 12, 31) + Rtl::EncodeTime(23, 59, 59, 0), Rtl::varDate},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(FieldTypeName(C.Type)) + " " + C.Input);
        TStoreDataSet DataSet;
        TField* Field = MakeField(DataSet, C.Type, C.Size);
        Field->SetAsString(C.Input);
        EXPECT_FALSE(Field->IsNull());
        EXPECT_EQ(Field->GetAsString(), C.AsString);
        // Booleans are left out of the float check; their AsFloat column of 0 is never used.
        if (C.Type != ftBoolean) {
            EXPECT_DOUBLE_EQ(Field->GetAsFloat(), C.AsFloat);
        }
        const Rtl::Variant V = Field->GetAsVariant();
        EXPECT_EQ(V.VarType(), C.VarType);
        // The variant goes back into an equal field unchanged.
        TField* Copy = MakeField(DataSet, C.Type, C.Size, "Copy");
        Copy->SetAsVariant(V);
        EXPECT_EQ(Copy->GetAsString(), C.AsString);
    }
}

TEST(FieldsFormats, NullValuesAndClearing) {
    TStoreDataSet DataSet;
    const TFieldType Types[] = {ftString, ftInteger, ftFloat, ftBoolean, ftDateTime, ftBCD, ftBytes, ftMemo};
    for (TFieldType Type : Types) {
        SCOPED_TRACE(FieldTypeName(Type));
        // Each field is named after its type, which lets FindField fetch the Integer and String
        // fields after the loop.
        TField* Field = MakeField(DataSet, Type, -1, FieldTypeName(Type));
        // The store starts empty, so Raw gives nullopt, GetFieldData returns false and every field
        // reads as null until written.
        EXPECT_TRUE(Field->IsNull());
        EXPECT_EQ(Field->GetAsString(), "");
        EXPECT_TRUE(Field->GetAsVariant().IsNull());
        // GetFieldData copies only when the buffer is not null, so a null buffer just asks whether
        // a value exists.
        EXPECT_FALSE(Field->GetData(nullptr));
        // The text is chosen so each type can convert it: "True" for booleans, a date for
        // date-times and "1" for all others, strings, BCD, bytes and memos included.
        Field->SetAsVariant(Rtl::Variant(Type == ftBoolean ? "True" : Type == ftDateTime ? "2000-01-01" : "1"));
        EXPECT_FALSE(Field->IsNull());
        Field->SetAsVariant(Rtl::Variant::Null());
        EXPECT_TRUE(Field->IsNull());
    }
    TField* Int = DataSet.FindField("Integer");
    // A null integer field reads as 0 rather than throwing.
    EXPECT_EQ(Int->GetAsInteger(), 0);
    // An empty text is null for numbers, but a value for strings.
    Int->SetAsString("7");
    Int->SetAsString("");
    EXPECT_TRUE(Int->IsNull());
    TField* Str = DataSet.FindField("String");
    // For a string field the empty text is stored as a single terminator byte, so the field is not
    // null.
    Str->SetAsString("");
    EXPECT_FALSE(Str->IsNull());
}

// Each case must throw; ConvertError selects which exception type is expected, and the message is
// compared without any prefix, so some convert errors name the field and some (date text, string
// read as integer) do not.
TEST(FieldsFormats, ConversionErrorsCarryThePlatformMessages) {
    struct Case {
        const char* Name;
        TFieldType Type;
        int Size;
        std::function<void(TField&)> Act;
        bool ConvertError;   // else EDatabaseError
        std::string Message;
    };
    // "1,5" is refused, so a comma is not taken as a decimal separator; the user range case shows
    // SetMinValue and SetMaxValue replace the type's range in the message, and 2^40 does not fit
    // the 32 bits of AsInteger.
    const Case Cases[] = {
        {"integer text", ftInteger, -1, [](TField& F) { F.SetAsString("12a"); }, true,
         "'12a' is not a valid integer value for field 'F'"},
        {"float text", ftFloat, -1, [](TField& F) { F.SetAsString("1,5"); }, true,
         "'1,5' is not a valid floating point value for field 'F'"},
        {"boolean text", ftBoolean, -1, [](TField& F) { F.SetAsString("maybe"); }, false,
         "'maybe' is not a valid boolean value for field 'F'"},
        {"smallint range", ftSmallint, -1, [](TField& F) { F.SetAsInteger(40000); }, false,
         "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
        {"byte range", ftByte, -1, [](TField& F) { F.SetAsInteger(-1); }, false,
         "-1 is not a valid value for field 'F'. The allowed range is 0 to 255"},
        {"user range", ftInteger, -1,
         [](TField& F) {
             auto& I = dynamic_cast<TIntegerField&>(F);
             I.SetMinValue(1);
             I.SetMaxValue(10);
             I.SetAsInteger(11);
         },
         false, "11 is not a valid value for field 'F'. The allowed range is 1 to 10"},
        {"largeint as integer", ftLargeint, -1,
         [](TField& F) {
             F.SetAsLargeInt(1LL << 40);
             F.GetAsInteger();
         },
         false, "Value of field 'F' is out of range"},
        {"date from integer field", ftInteger, -1, [](TField& F) { F.GetAsDateTime(); }, false,
         "Cannot access field 'F' as type DateTime"},
        {"boolean from float field", ftFloat, -1, [](TField& F) { F.SetAsBoolean(true); }, false,
         "Cannot access field 'F' as type Boolean"},
        {"varbytes too long", ftVarBytes, 2, [](TField& F) { F.SetAsBytes({1, 2, 3}); }, false,
         "Invalid variant type or size for field 'F'"},
        {"date text", ftDate, -1, [](TField& F) { F.SetAsString("2024-02-30"); }, true,
         "'2024-02-30' is not a valid date"},
        {"string as integer", ftString, 10,
         [](TField& F) {
             F.SetAsString("x");
             F.GetAsInteger();
         },
         true, "'x' is not a valid integer value"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TStoreDataSet DataSet;
        TField* Field = MakeField(DataSet, C.Type, C.Size);
        // ADD_FAILURE rather than FAIL marks the case failed but lets the loop go on to the
        // remaining cases; an exception of any other type leaves the test.
        try {
            C.Act(*Field);
            ADD_FAILURE() << "no error";
        } catch (const Rtl::EConvertError& E) {
            EXPECT_TRUE(C.ConvertError) << E.what();
            EXPECT_EQ(E.Message(), C.Message);
        } catch (const EDatabaseError& E) {
            EXPECT_FALSE(C.ConvertError) << E.what();
            EXPECT_EQ(E.Message(), C.Message);
        }
    }
}

// A blob field takes no record bytes; its content goes through CreateBlobStream, whose stream
// copies the stored bytes in unless opened for writing and writes its content back to the store
// when destroyed unless opened for reading.
TEST(FieldsFormats, BlobFieldsStoreTheirContentInTheBlobStream) {
    TStoreDataSet DataSet;
    TField* Memo = MakeField(DataSet, ftMemo, -1, "M");
    TField* WideMemo = MakeField(DataSet, ftWideMemo, -1, "WM");
    TField* Blob = MakeField(DataSet, ftBlob, -1, "B");
    EXPECT_TRUE(Memo->IsBlobField());
    EXPECT_EQ(Memo->DataSize(), 0);

    Memo->SetAsString("h\xC3\xA9");
    // A memo stores its UTF-8 text as it is, with no terminator byte.
    EXPECT_EQ(Hex(*DataSet.Raw(Memo)), "68 C3 A9");
    EXPECT_EQ(Memo->GetAsVariant().VarType(), Rtl::varString);

    WideMemo->SetAsString("h\xC3\xA9");
    // A wide memo stores UTF-16 little-endian units, also with no terminator.
    EXPECT_EQ(Hex(*DataSet.Raw(WideMemo)), "68 00 E9 00");
    EXPECT_EQ(WideMemo->GetAsString(), "h\xC3\xA9");

    Blob->SetAsBytes({0, 1, 2});
    EXPECT_EQ(Blob->GetAsBytes(), (Rtl::TBytes{0, 1, 2}));
    EXPECT_EQ(Blob->GetAsVariant().VarType(), Rtl::varBytes);
    EXPECT_EQ(dynamic_cast<TBlobField*>(Blob)->BlobSize(), 3);

    // An empty blob is null.
    Blob->SetAsBytes({});
    EXPECT_TRUE(Blob->IsNull());
    EXPECT_TRUE(Blob->GetAsVariant().IsNull());
    Memo->Clear();
    EXPECT_TRUE(Memo->IsNull());

    Rtl::TMemoryStream Source;
    Source.WriteBuffer("abc", 3);
    dynamic_cast<TBlobField*>(Memo)->LoadFromStream(Source);
    Rtl::TBytesStream Dest;
    dynamic_cast<TBlobField*>(Memo)->SaveToStream(Dest);
    // Loading and then saving goes through two blob streams over the same store entry, so the
    // three bytes come back unchanged.
    EXPECT_EQ(Dest.Bytes(), (Rtl::TBytes{'a', 'b', 'c'}));
}

}  // namespace
