// Builds binary bodies byte by byte for the codec tests, and streams that hand them out in
// small pieces as a network or decompression stream does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace QuorvelTest {

class TBody {
public:
    TBody& I32(std::int32_t V) {
        for (int I = 0; I < 4; ++I) FBytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(V) >> (8 * I)));
        return *this;
    }
    TBody& U8(std::uint8_t V) { FBytes.push_back(V); return *this; }
    TBody& Raw(std::initializer_list<std::uint8_t> V) { FBytes.insert(FBytes.end(), V); return *this; }
    TBody& Raw(const Rtl::TBytes& V) { FBytes.insert(FBytes.end(), V.begin(), V.end()); return *this; }
    TBody& Str(std::string_view S) { FBytes.insert(FBytes.end(), S.begin(), S.end()); return *this; }
    TBody& Text(std::string_view S) { return I32(static_cast<std::int32_t>(S.size())).Str(S); }
    template <typename T>
    TBody& Native(const T& V) {
        const auto* P = reinterpret_cast<const std::uint8_t*>(&V);
        FBytes.insert(FBytes.end(), P, P + sizeof(T));
        return *this;
    }
    // A value record: length and bytes.
    TBody& Value(const Rtl::TBytes& V) { return I32(static_cast<std::int32_t>(V.size())).Raw(V); }
    // A field-definition record.
    TBody& Def(std::string_view Name, std::uint8_t Type, std::int32_t Precision, std::int32_t Size, bool Required) {
        return Text(Name).U8(Type).I32(Precision).I32(Size).U8(Required ? 1 : 0);
    }
    const Rtl::TBytes& Bytes() const { return FBytes; }
    operator const Rtl::TBytes&() const { return FBytes; }

private:
    Rtl::TBytes FBytes;
};

template <typename T>
Rtl::TBytes NativeBytes(const T& V) {
    Rtl::TBytes B(sizeof(T));
    std::memcpy(B.data(), &V, sizeof(T));
    return B;
}

// A read-only stream over bytes that answers at most Piece bytes per Read and cannot tell its
// size, so readers must work piece by piece.
class TTrickleStream : public Rtl::TStream {
public:
    TTrickleStream(Rtl::TBytes Data, std::int64_t Piece) : FData(std::move(Data)), FPiece(Piece) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        const std::int64_t N = std::min({Count, FPiece, static_cast<std::int64_t>(FData.size()) - FPos});
        if (N <= 0) return 0;
        std::memcpy(Buffer, FData.data() + FPos, static_cast<std::size_t>(N));
        FPos += N;
        return N;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t, Rtl::TSeekOrigin) override { throw Rtl::EStreamError("not seekable"); }
    std::int64_t Position() const { return FPos; }

private:
    Rtl::TBytes FData;
    std::int64_t FPiece;
    std::int64_t FPos = 0;
};

}  // namespace QuorvelTest
