#include <gtest/gtest.h>

#include <quorvel/rtl/utf.h>

using namespace Rtl;

TEST(Utf, RoundTripsNonAscii) {
    const std::string S = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC \xF0\x9D\x84\x9E \xE4\xB8\xAD\xE6\x96\x87";
    const std::u16string U = Utf8ToUtf16(S);
    EXPECT_EQ(U, u"héllo wörld € \U0001D11E 中文");
    EXPECT_EQ(U[14], 0xD834);  // the clef is a surrogate pair
    EXPECT_EQ(U[15], 0xDD1E);
    EXPECT_EQ(Utf16ToUtf8(U), S);
    EXPECT_TRUE(IsValidUtf8(S));
    EXPECT_EQ(Utf8ToUtf16(""), u"");
    EXPECT_EQ(Utf16ToUtf8(u""), "");
    EXPECT_EQ(Utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf, InvalidInputBecomesReplacementCharacters) {
    const struct {
        std::string In;
        std::u16string Out;
    } Cases[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                             // truncated at the end
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},           // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"a\xE2\x82z", u"a\uFFFDz"},                       // one maximal subpart, one U+FFFD
        {"\x80\x80", u"\uFFFD\uFFFD"},                     // stray continuation bytes
        {"\xF0\x9D\x84", u"\uFFFD"},
        {"\xC3\xA9\xFE\xC3\xA9", u"é\uFFFDé"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::PrintToString(C.In));
        EXPECT_EQ(Utf8ToUtf16(C.In), C.Out);
        EXPECT_FALSE(IsValidUtf8(C.In));
        EXPECT_EQ(SanitizeUtf8(C.In), Utf16ToUtf8(C.Out));
        EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(C.In)));
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");  // unpaired high
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xDC00}), "x\xEF\xBF\xBD");  // lone low
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00, 0xD800}), "\xEF\xBF\xBD\xEF\xBF\xBD");  // reversed pair
}

TEST(Utf, EveryByteSequenceIsSafe) {
    // All two-byte inputs: conversion never fails and always yields valid UTF-8 back.
    for (int A = 0; A < 256; ++A)
        for (int B = 0; B < 256; ++B) {
            const std::string S{static_cast<char>(A), static_cast<char>(B)};
            const std::string Back = Utf16ToUtf8(Utf8ToUtf16(S));
            ASSERT_TRUE(IsValidUtf8(Back)) << A << " " << B;
            if (IsValidUtf8(S)) {
                ASSERT_EQ(Back, S);
            }
        }
}
