/*
 * Implements the server helpers: id creation, a secret comparison whose time depends only on
 * lengths, and a read-only stream over borrowed bytes.
 */
#include "core/server/serverutils.h"

#include <algorithm>
#include <cstring>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/guid.h>

namespace Quorvel::ServerDetail {

std::string NewId() {
    std::string Braced = Rtl::GUIDToString(Rtl::CreateGUID());  // "{XXXXXXXX-...}", upper case
    // Drops the first and last characters, the braces, leaving the 36-character form.
    return Braced.substr(1, Braced.size() - 2);
}

bool SameSecret(std::string_view Received, std::string_view Stored) {
    // Walk the longer of the two whole; accumulate differences without branching on them.
    const std::size_t N = std::max(Received.size(), Stored.size());
    // Unequal lengths alone already make the result false; volatile keeps the accumulation from
    // being cut short.
    volatile unsigned Diff = Received.size() ^ Stored.size() ? 1u : 0u;
    for (std::size_t I = 0; I < N; ++I) {
        const unsigned A = I < Received.size() ? static_cast<unsigned char>(Received[I]) : 0u;
        const unsigned B = I < Stored.size() ? static_cast<unsigned char>(Stored[I]) : 0u;
        Diff = Diff | (A ^ B);
    }
    return Diff == 0;
}

std::int64_t TBytesViewStream::Read(void* Buffer, std::int64_t Count) {
    const auto Size = static_cast<std::int64_t>(FBytes.size());
    // Positions past the end, which Seek allows, read as end of stream, as does a Count of zero or
    // less.
    if (Count <= 0 || FPosition >= Size) return 0;
    const std::int64_t N = std::min(Count, Size - FPosition);
    std::memcpy(Buffer, FBytes.data() + FPosition, static_cast<std::size_t>(N));
    FPosition += N;
    return N;
}

std::int64_t TBytesViewStream::Write(const void*, std::int64_t) {
    throw Rtl::EWriteError("Stream write error");
}

std::int64_t TBytesViewStream::Seek(std::int64_t Offset, Rtl::TSeekOrigin Origin) {
    std::int64_t Base = Origin == Rtl::soBeginning ? 0 : Origin == Rtl::soCurrent ? FPosition : GetSize();
    const std::int64_t Target = Base + Offset;
    // Only a negative target is refused; any position past the end is accepted.
    if (Target < 0) throw Rtl::EStreamError("Invalid stream position");
    FPosition = Target;
    return FPosition;
}

}  // namespace Quorvel::ServerDetail
