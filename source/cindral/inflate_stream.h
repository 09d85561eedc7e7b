// A read-only stream that undoes a zlib (RFC 1950) or gzip content coding while it reads.
#pragma once

#include <memory>

#include <zlib.h>

#include <quorvel/rtl/streams.h>

namespace Cindral::Detail {

class TInflateStream : public Rtl::TStream {
public:
    explicit TInflateStream(Rtl::TStream& Source);
    ~TInflateStream() override;
    std::string ClassName() const override { return "TInflateStream"; }

    // Raises Rtl::EZDecompressionError for data that is not a valid stream or ends early.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) override;

private:
    static constexpr std::size_t InputSize = 64 * 1024;

    Rtl::TStream& FSource;
    z_stream FZ{};
    std::unique_ptr<Bytef[]> FInput;
    bool FEnded = false;
    bool FSourceEnded = false;
    std::int64_t FPosition = 0;
};

}  // namespace Cindral::Detail
