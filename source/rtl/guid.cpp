/*
 * Creates random version-4 GUIDs from the kernel's random source and converts GUIDs to and from
 * the braced 38-character text form. Both directions use the same byte order, so parsing the text
 * of a GUID gives back the same fields.
 */
#include <quorvel/rtl/guid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/random.h>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {

namespace {

// Returns -1 for a non-hex character so that the parser can reject the text.
int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

}  // namespace

TGUID CreateGUID() {
    std::uint8_t Raw[16];
    std::size_t Got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so the loop repeats until all
    // 16 bytes arrive and retries on EINTR.
    while (Got < sizeof Raw) {
        const ssize_t N = getrandom(Raw + Got, sizeof Raw - Got, 0);
        if (N < 0) {
            if (errno == EINTR) continue;
            throw EOSError(std::string("Cannot create a GUID: ") + std::strerror(errno));
        }
        Got += static_cast<std::size_t>(N);
    }
    TGUID G;
    // Bytes are combined big-endian: the bytes 12 34 56 78 give D1 = 0x12345678.
    G.D1 = static_cast<std::uint32_t>(Raw[0]) << 24 | static_cast<std::uint32_t>(Raw[1]) << 16 |
           static_cast<std::uint32_t>(Raw[2]) << 8 | Raw[3];
    G.D2 = static_cast<std::uint16_t>(Raw[4] << 8 | Raw[5]);
    G.D3 = static_cast<std::uint16_t>(((Raw[6] << 8 | Raw[7]) & 0x0FFF) | 0x4000);  // version 4
    std::memcpy(G.D4, Raw + 8, 8);
    G.D4[0] = static_cast<std::uint8_t>((G.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return G;
}

std::string GUIDToString(const TGUID& G) {
    char Buf[40];
    // 38 characters plus the terminating zero fit in 40; hex digits are written in upper case.
    std::snprintf(Buf, sizeof Buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2, G.D3,
                  G.D4[0], G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
    return Buf;
}

bool TryStringToGUID(std::string_view S, TGUID& Result) {
    if (S.size() != 38 || S.front() != '{' || S.back() != '}') return false;
    std::uint8_t Bytes[16];
    std::size_t B = 0;
    // Hyphens must sit at offsets 9, 14, 19 and 24. The 32 hex digits between them fill 16 bytes
    // in order, in either letter case.
    for (std::size_t I = 1; I < 37;) {
        if (I == 9 || I == 14 || I == 19 || I == 24) {
            if (S[I] != '-') return false;
            ++I;
            continue;
        }
        const int Hi = HexValue(S[I]), Lo = HexValue(S[I + 1]);
        if (Hi < 0 || Lo < 0) return false;
        Bytes[B++] = static_cast<std::uint8_t>(Hi << 4 | Lo);
        I += 2;
    }
    TGUID G;
    G.D1 = static_cast<std::uint32_t>(Bytes[0]) << 24 | static_cast<std::uint32_t>(Bytes[1]) << 16 |
           static_cast<std::uint32_t>(Bytes[2]) << 8 | Bytes[3];
    G.D2 = static_cast<std::uint16_t>(Bytes[4] << 8 | Bytes[5]);
    // Unlike CreateGUID, parsing does not force the version or variant bits.
    G.D3 = static_cast<std::uint16_t>(Bytes[6] << 8 | Bytes[7]);
    std::memcpy(G.D4, Bytes + 8, 8);
    Result = G;
    return true;
}

TGUID StringToGUID(std::string_view S) {
    TGUID G;
    if (!TryStringToGUID(S, G)) throw EConvertError("'" + std::string(S) + "' is not a valid GUID value");
    return G;
}

}  // namespace Rtl
