// Small helpers of the server classes: ids, secret comparison, a stream over request bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace Quorvel::ServerDetail {

// A new random GUID as 36 upper-case hexadecimal characters in groups 8-4-4-4-12, no braces.
std::string NewId();

// Compares a credential received from a client with a stored one in time that depends only on
// their lengths, never on where they differ, so response times do not leak the secret.
bool SameSecret(std::string_view Received, std::string_view Stored);

// A read-only stream over bytes owned by someone else (the request body), so the body is not
// copied once more before its parameters are read. Bytes must outlive the stream.
class TBytesViewStream : public Rtl::TStream {
public:
    explicit TBytesViewStream(const Rtl::TBytes& Bytes) : FBytes(Bytes) {}
    std::string ClassName() const override { return "TBytesViewStream"; }
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(FBytes.size()); }

private:
    const Rtl::TBytes& FBytes;
    std::int64_t FPosition = 0;
};

}  // namespace Quorvel::ServerDetail
