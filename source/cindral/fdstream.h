// Synchronous reads and writes on a non-blocking socket with a time-out on every wait, in the
// shape Beast's synchronous algorithms expect (SyncReadStream / SyncWriteStream). With a TLS
// session the bytes go through it.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace Cindral::Detail {

class TTlsSession;

class TFdStream {
public:
    // Fd must be in non-blocking mode. TimeoutMs <= 0 waits forever. Tls, when given, runs
    // over Fd and outlives the stream.
    TFdStream(int Fd, int TimeoutMs, TTlsSession* Tls = nullptr) : FFd(Fd), FTimeout(TimeoutMs), FTls(Tls) {}

    int Fd() const { return FFd; }
    int Timeout() const { return FTimeout; }
    void SetTimeout(int TimeoutMs) { FTimeout = TimeoutMs; }
    // True when the last failure was a time-out (reported as asio::error::timed_out).
    bool TimedOut() const { return FTimedOut; }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& Buffers, boost::system::error_code& Ec) {
        for (auto It = boost::asio::buffer_sequence_begin(Buffers); It != boost::asio::buffer_sequence_end(Buffers); ++It) {
            const boost::asio::mutable_buffer B = *It;
            if (B.size() > 0) return ReadRaw(B.data(), B.size(), Ec);
        }
        Ec = {};
        return 0;
    }
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& Buffers) {
        boost::system::error_code Ec;
        const std::size_t N = read_some(Buffers, Ec);
        if (Ec) throw boost::system::system_error(Ec);
        return N;
    }

    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& Buffers, boost::system::error_code& Ec) {
        std::array<iovec, MaxIov> Iov;
        int Count = 0;
        for (auto It = boost::asio::buffer_sequence_begin(Buffers);
             It != boost::asio::buffer_sequence_end(Buffers) && Count < MaxIov; ++It) {
            const boost::asio::const_buffer B = *It;
            if (B.size() == 0) continue;
            Iov[Count].iov_base = const_cast<void*>(B.data());
            Iov[Count].iov_len = B.size();
            ++Count;
        }
        if (Count == 0) {
            Ec = {};
            return 0;
        }
        return FTls ? WriteTls(Iov.data(), Count, Ec) : WriteRaw(Iov.data(), Count, Ec);
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& Buffers) {
        boost::system::error_code Ec;
        const std::size_t N = write_some(Buffers, Ec);
        if (Ec) throw boost::system::system_error(Ec);
        return N;
    }

private:
    static constexpr int MaxIov = 64;

    std::size_t ReadRaw(void* Data, std::size_t Size, boost::system::error_code& Ec);
    std::size_t WriteRaw(const iovec* Iov, int Count, boost::system::error_code& Ec);
    std::size_t ReadTls(void* Data, std::size_t Size, boost::system::error_code& Ec);
    // Small pieces are gathered into one record; a large first piece goes alone.
    std::size_t WriteTls(const iovec* Iov, int Count, boost::system::error_code& Ec);
    bool Wait(short Events, int TimeoutMs, boost::system::error_code& Ec);

    int FFd;
    int FTimeout;
    TTlsSession* FTls;
    bool FTimedOut = false;
};

}  // namespace Cindral::Detail
