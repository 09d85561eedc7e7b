/*
 * Small string helpers: joining a URL and a segment with exactly one slash between them, Base64
 * encoding and decoding with '=' padding, the value of a Basic authorization header, and ASCII
 * case-insensitive comparison.
 */
#include <quorvel/cindral/utils.h>

#include <array>
#include <cstdint>

namespace Cindral {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time; every byte outside the alphabet, '=' included, maps to -1.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
    std::array<std::int8_t, 256> T{};
    for (auto& V : T) V = -1;
    for (int I = 0; I < 64; ++I) T[static_cast<unsigned char>(Alphabet[I])] = static_cast<std::int8_t>(I);
    return T;
}

constexpr auto DecodeTable = MakeDecodeTable();

char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + ('a' - 'A')) : C; }

}  // namespace

std::string TCindralUtils::CombineUrlFast(const std::string& Base, const std::string& Segment) {
    if (Segment.empty()) return Base;
    const bool BaseSlash = !Base.empty() && Base.back() == '/';
    const bool SegmentSlash = Segment.front() == '/';
    // Both sides carry a slash, so one is dropped: "a/" + "/b" gives "a/b"; "a" + "b" also gives
    // "a/b".
    if (BaseSlash && SegmentSlash) return Base + Segment.substr(1);
    if (BaseSlash || SegmentSlash) return Base + Segment;
    return Base + '/' + Segment;
}

std::string TCindralUtils::BasicAuthHeaderValue(const std::string& UserName, const std::string& Password) {
    return "Basic " + Base64Encode(UserName + ':' + Password);
}

std::string TCindralUtils::Base64Encode(std::string_view Data) {
    std::string Out;
    // Four output characters per started group of three bytes: 5 input bytes reserve 8.
    Out.reserve((Data.size() + 2) / 3 * 4);
    std::size_t I = 0;
    for (; I + 3 <= Data.size(); I += 3) {
        const std::uint32_t V = (std::uint32_t(std::uint8_t(Data[I])) << 16) |
                                (std::uint32_t(std::uint8_t(Data[I + 1])) << 8) | std::uint8_t(Data[I + 2]);
        Out += Alphabet[(V >> 18) & 63];
        Out += Alphabet[(V >> 12) & 63];
        Out += Alphabet[(V >> 6) & 63];
        Out += Alphabet[V & 63];
    }
    const std::size_t Rest = Data.size() - I;
    // A one-byte tail gives two characters plus "==", a two-byte tail three plus "=": "M" encodes
    // as "TQ==".
    if (Rest > 0) {
        std::uint32_t V = std::uint32_t(std::uint8_t(Data[I])) << 16;
        if (Rest == 2) V |= std::uint32_t(std::uint8_t(Data[I + 1])) << 8;
        Out += Alphabet[(V >> 18) & 63];
        Out += Alphabet[(V >> 12) & 63];
        Out += Rest == 2 ? Alphabet[(V >> 6) & 63] : '=';
        Out += '=';
    }
    return Out;
}

std::optional<std::string> TCindralUtils::Base64Decode(std::string_view Text) {
    // Only padded input is accepted; any length not a multiple of four fails.
    if (Text.size() % 4 != 0) return std::nullopt;
    std::string Out;
    Out.reserve(Text.size() / 4 * 3);
    for (std::size_t I = 0; I < Text.size(); I += 4) {
        const bool Last = I + 4 == Text.size();
        int Pad = 0;
        // Padding is recognised only in the last group; an '=' anywhere else fails the table
        // lookup.
        if (Last && Text[I + 3] == '=') Pad = Text[I + 2] == '=' ? 2 : 1;
        std::uint32_t V = 0;
        for (int J = 0; J < 4 - Pad; ++J) {
            const std::int8_t D = DecodeTable[static_cast<unsigned char>(Text[I + J])];
            if (D < 0) return std::nullopt;
            V |= std::uint32_t(D) << (18 - 6 * J);
        }
        // Each group yields 3 - Pad bytes.
        Out += static_cast<char>((V >> 16) & 0xFF);
        if (Pad < 2) Out += static_cast<char>((V >> 8) & 0xFF);
        if (Pad < 1) Out += static_cast<char>(V & 0xFF);
    }
    return Out;
}

bool TCindralUtils::SameText(std::string_view A, std::string_view B) {
    // Only A-Z are folded, so bytes outside ASCII must match exactly.
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
    return true;
}

}  // namespace Cindral
