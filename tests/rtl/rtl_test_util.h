// Helpers shared by the run-time layer's tests: a private temporary directory and a stream that
// hands out data a few bytes at a time, as a network body does.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <quorvel/rtl/path.h>
#include <quorvel/rtl/streams.h>

namespace RtlTest {

// A directory under the temporary path, removed with everything in it at the end of the test.
class TTempDir {
public:
    TTempDir() {
        std::string Tmpl = Rtl::TPath::GetTempPath() + "qvl-rtl-XXXXXX";
        if (!mkdtemp(Tmpl.data())) throw std::runtime_error("mkdtemp failed");
        FPath = Tmpl;
    }
    ~TTempDir() {
        std::error_code Ec;
        std::filesystem::remove_all(FPath, Ec);
    }
    std::string File(const std::string& Name) const { return FPath + "/" + Name; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// Reads from a memory stream at most Piece bytes per call and cannot seek, like a socket.
class TTrickleStream : public Rtl::TStream {
public:
    TTrickleStream(Rtl::TBytes Data, std::int64_t Piece) : FData(std::move(Data)), FPiece(Piece) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        const std::int64_t N = std::min({Count, FPiece, static_cast<std::int64_t>(FData.size()) - FPos});
        if (N <= 0) return 0;
        std::memcpy(Buffer, FData.data() + FPos, static_cast<std::size_t>(N));
        FPos += N;
        ReadCalls++;
        return N;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) override {
        if (Offset == 0 && Origin == Rtl::soCurrent) return FPos;
        if (Offset == 0 && Origin == Rtl::soBeginning && FPos == 0) return 0;
        throw Rtl::EStreamError("not seekable");
    }
    std::int64_t Consumed() const { return FPos; }
    int ReadCalls = 0;

private:
    Rtl::TBytes FData;
    std::int64_t FPiece;
    std::int64_t FPos = 0;
};

inline Rtl::TBytes BytesOf(const std::string& S) { return Rtl::TBytes(S.begin(), S.end()); }

// Deterministic data that compresses poorly (a linear congruential sequence).
inline Rtl::TBytes NoiseBytes(std::size_t N, std::uint32_t Seed = 12345) {
    Rtl::TBytes B(N);
    for (auto& X : B) {
        Seed = Seed * 1103515245u + 12345u;
        X = static_cast<std::uint8_t>(Seed >> 16);
    }
    return B;
}

}  // namespace RtlTest
