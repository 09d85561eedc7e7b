// Exceptions, Currency, number texts, GUIDs and paths.
#include <cmath>
#include <regex>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/guid.h>
#include <quorvel/rtl/path.h>
#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/sysutils.h>

#include "rtl_test_util.h"

using namespace Rtl;

// Checks exception class names and messages, and how HandleException reports an exception with and
// without an application handler.
TEST(Exceptions, NamesMessagesAndHandlers) {
    try {
        AbstractError();
    } catch (const EAbstractError& E) {
        EXPECT_EQ(E.Message(), "Abstract Error");
        EXPECT_EQ(E.ClassName(), "EAbstractError");
    }
    try {
        AssertionFailed("check failed");
    } catch (const Exception& E) {
        EXPECT_EQ(E.ClassName(), "EAssertionFailed");
        // what() returns the same text as the message.
        EXPECT_STREQ(E.what(), "check failed");
    }
    EXPECT_EQ(ExceptionClassName(EZDecompressionError("x")), "EZDecompressionError");
    // An exception from outside Rtl is reported as plain Exception.
    EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "Exception");

    testing::internal::CaptureStderr();
    HandleException(EConvertError("bad value"));  // no handler: shown
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EConvertError: bad value\n");

    std::string Seen;
    // Once a handler is set, HandleException calls it instead of writing to stderr.
    ApplicationHandleException = [&](const std::exception& E) { Seen = ExceptionClassName(E) + "/" + E.what(); };
    HandleException(EListError("out of bounds"));
    // Reset so later tests get the stderr path again.
    ApplicationHandleException = nullptr;
    EXPECT_EQ(Seen, "EListError/out of bounds");
}

TEST(CurrencyType, FromDoubleRoundsHalfToEven) {
    const struct {
        double Value;
        std::int64_t Units;
    } Cases[] = {{0.00025, 2},  {0.00035, 4},  {5e-05, 0},   {2.00015, 20002}, {0.12345, 1234},
                 {-0.00025, -2}, {-0.00035, -4}, {12.5, 125000}, {0.1, 1000},    {123456789.0, 1234567890000}};
    for (const auto& C : Cases) EXPECT_EQ(Currency::FromDouble(C.Value).Units, C.Units) << C.Value;
    // 1e16 would need 1e20 units, beyond the 64-bit range.
    EXPECT_THROW(Currency::FromDouble(1e16), EConvertError);
    EXPECT_THROW(Currency::FromDouble(std::nan("")), EConvertError);
    EXPECT_EQ(Currency::FromUnits(125000).ToDouble(), 12.5);
}

TEST(SysUtils, NumberTexts) {
    const struct {
        double Value;
        const char* Text;
    } Floats[] = {{0, "0"},        {1, "1"},          {-1.5, "-1.5"},        {0.1, "0.1"},
                  {0.1 + 0.2, "0.3"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"},     {1e-5, "1E-5"},
                  {0.0001, "0.0001"}, {1e15, "1E15"}, {123456789012345.0, "123456789012345"},
                  {1.0 / 3, "0.333333333333333"}, {std::nan(""), "NAN"}, {-INFINITY, "-INF"}};
    // At most 15 significant digits, so 0.1+0.2 prints 0.3. Exponent form starts at 1E15 and 1E-5,
    // but 0.0001 and a 15-digit integer stay plain.
    for (const auto& F : Floats) EXPECT_EQ(FloatToStr(F.Value), F.Text) << F.Text;

    double D;
    // Surrounding spaces are allowed. An underflow such as 1e-400 is accepted, while an overflow,
    // inf, nan and hex floats are refused.
    for (const char* Good : {"1", "-1.5", "+2", ".5", "5.", "1e3", "1E-3", " 7 ", "1e-400", "0.0001e-400", "1e308"}) EXPECT_TRUE(TryStrToFloat(Good, D)) << Good;
    for (const char* Bad : {"", "inf", "nan", "0x1p3", "1e", "e1", "1.2.3", "--1", "1,5", "1e400", "1000e306", "1e99999999999", "."})
        EXPECT_FALSE(TryStrToFloat(Bad, D)) << Bad;
    EXPECT_EQ(StrToFloat("-2.5e2"), -250.0);
    EXPECT_THROW(StrToFloat("x"), EConvertError);

    const struct {
        const char* Text;
        bool Ok;
        std::int64_t Value;
    } Ints[] = {{"42", true, 42},  {" -7 ", true, -7}, {"$FF", true, 255}, {"0x10", true, 16},
                {"-9223372036854775808", true, INT64_MIN}, {"9223372036854775808", false, 0},
                {"", false, 0}, {"1.0", false, 0}, {"12a", false, 0}, {"-", false, 0}, {"0x", false, 0}};
    for (const auto& I : Ints) {
        std::int64_t V = 0;
        EXPECT_EQ(TryStrToInt64(I.Text, V), I.Ok) << I.Text;
        if (I.Ok) {
            EXPECT_EQ(V, I.Value) << I.Text;
        }
    }
    std::int32_t V32;
    // One past the 32-bit maximum.
    EXPECT_FALSE(TryStrToInt("2147483648", V32));
    EXPECT_EQ(StrToIntDef("oops", -1), -1);
    try {
        StrToInt("oops");
    } catch (const EConvertError& E) {
        EXPECT_EQ(E.Message(), "'oops' is not a valid integer value");
    }

    // Trailing zeros are dropped, so 125000 units print as 12.5.
    EXPECT_EQ(CurrToStr(Currency::FromUnits(125000)), "12.5");
    EXPECT_EQ(CurrToStr(Currency::FromUnits(-1)), "-0.0001");
    EXPECT_EQ(CurrToStr(Currency::FromUnits(INT64_MIN)), "-922337203685477.5808");
    EXPECT_EQ(StrToCurr("922337203685477.5807").Units, INT64_MAX);
    // Half a unit rounds to even: 0.5 units gives 0 and 1.5 units gives 2. An exponent is
    // accepted.
    EXPECT_EQ(StrToCurr("0.00005").Units, 0);
    EXPECT_EQ(StrToCurr("0.00015").Units, 2);
    EXPECT_EQ(StrToCurr("1.5e2").Units, 1500000);
    EXPECT_THROW(StrToCurr("922337203685477.5808"), EConvertError);

    // Without the second argument, true is written as -1.
    EXPECT_EQ(BoolToStr(true), "-1");
    EXPECT_EQ(BoolToStr(false, true), "False");
    EXPECT_TRUE(StrToBool("TRUE"));
    EXPECT_FALSE(StrToBool("0"));
    EXPECT_THROW(StrToBool("yes"), EConvertError);

    EXPECT_EQ(Format("%s: %d", "EListError", 3), "EListError: 3");
    // A 5000-character argument comes through whole.
    EXPECT_EQ(Format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
    EXPECT_TRUE(SameText("Field_A", "fIELD_a"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_EQ(UpperCase("straße"), "STRAßE");  // only ASCII changes
    EXPECT_EQ(Trim("\t x y \n"), "x y");
}

TEST(Guid, RandomCanonicalAndParsed) {
    // Upper-case hex in braces, with version 4 and variant digit 8 to B.
    const std::regex Canonical("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
    std::set<std::string> Seen;
    for (int I = 0; I < 100; ++I) {
        const TGUID G = CreateGUID();
        const std::string S = GUIDToString(G);
        EXPECT_TRUE(std::regex_match(S, Canonical)) << S;
        EXPECT_EQ(StringToGUID(S), G);
        Seen.insert(S);
    }
    // All 100 strings must differ.
    EXPECT_EQ(Seen.size(), 100u);

    const TGUID G = StringToGUID("{00112233-4455-6677-8899-aabbccddeeff}");
    EXPECT_EQ(G.D1, 0x00112233u);
    EXPECT_EQ(G.D2, 0x4455);
    EXPECT_EQ(G.D3, 0x6677);
    EXPECT_EQ(G.D4[0], 0x88);
    EXPECT_EQ(G.D4[7], 0xFF);
    // Parsing accepts lower case, but output is always upper case.
    EXPECT_EQ(GUIDToString(G), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // Missing braces, a digit short, a non-hex digit and a wrong separator must each be rejected
    // by both functions.
    for (const char* Bad : {"", "00112233-4455-6677-8899-AABBCCDDEEFF", "{00112233-4455-6677-8899-AABBCCDDEEF}",
                            "{00112233-4455-6677-8899-AABBCCDDEEFG}", "{00112233+4455-6677-8899-AABBCCDDEEFF}"}) {
        TGUID R;
        EXPECT_FALSE(TryStringToGUID(Bad, R)) << Bad;
        EXPECT_THROW(StringToGUID(Bad), EConvertError) << Bad;
    }
}

TEST(Path, NamesAndFiles) {
    // GUID file names are 32 hex digits, or dashed groups when true is passed.
    EXPECT_EQ(TPath::GetTempPath().back(), '/');
    EXPECT_TRUE(std::regex_match(TPath::GetGUIDFileName(), std::regex("[0-9A-F]{32}")));
    EXPECT_TRUE(std::regex_match(TPath::GetGUIDFileName(true), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));

    const struct {
        const char* Path;
        const char* Ext;
        const char* Result;
    } Ext[] = {{"/tmp/abc", ".qvx", "/tmp/abc.qvx"}, {"/tmp/abc.tmp", "qvx", "/tmp/abc.qvx"},
               {"/tmp/a.b/c", ".qvx", "/tmp/a.b/c.qvx"}, {"abc.tar.gz", "", "abc.tar"}};
    for (const auto& E : Ext) EXPECT_EQ(TPath::ChangeExtension(E.Path, E.Ext), E.Result) << E.Path;
    EXPECT_EQ(TPath::Combine("/tmp/", "x.qvx"), "/tmp/x.qvx");
    EXPECT_EQ(TPath::Combine("/tmp", "x.qvx"), "/tmp/x.qvx");
    // An absolute second part replaces the first, and an empty first part returns the second.
    EXPECT_EQ(TPath::Combine("/tmp", "/etc/x"), "/etc/x");
    EXPECT_EQ(TPath::Combine("", "x"), "x");
    EXPECT_EQ(TPath::GetFileName("/a/b.c"), "b.c");
    EXPECT_EQ(TPath::GetDirectoryName("/a/b.c"), "/a");
    EXPECT_EQ(TPath::GetExtension("/a/b.c"), ".c");
    EXPECT_EQ(TPath::GetExtension("/a.d/b"), "");

    RtlTest::TTempDir Dir;
    const std::string Name = Dir.File(TPath::ChangeExtension(TPath::GetGUIDFileName(), ".qvx"));
    EXPECT_FALSE(TFile::Exists(Name));
    TFileStream::CreateNew(Name);
    EXPECT_TRUE(TFile::Exists(Name));
    // A directory does not count as a file.
    EXPECT_FALSE(TFile::Exists(Dir.Path()));  // a directory is not a file
    TFile::Delete(Name);
    EXPECT_FALSE(TFile::Exists(Name));
    EXPECT_NO_THROW(TFile::Delete(Name));  // already gone
    // Deleting a missing file does nothing, but deleting a directory raises EInOutError.
    EXPECT_THROW(TFile::Delete(Dir.Path()), EInOutError);
}
