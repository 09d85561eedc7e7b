/*
 * Implements TFdStream's blocking-style I/O over a non-blocking descriptor: each operation tries
 * the call first and, on EAGAIN or EWOULDBLOCK, waits with poll for the needed event and retries.
 * Without TLS, reads use recv and writes send the whole iovec array with sendmsg. With a TLS
 * session, the session's Read and Write report the poll events they need, and the same Wait is
 * used. Failures come back as boost error codes: eof on orderly close, asio timed_out with
 * FTimedOut set when a wait expires, and the system category for errno values.
 */
#include "fdstream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tls.h"

namespace Cindral::Detail {

namespace {

boost::system::error_code SystemError(int Err) { return {Err, boost::system::system_category()}; }

}  // namespace

bool TFdStream::Wait(short Events, int TimeoutMs, boost::system::error_code& Ec) {
    pollfd P{FFd, Events, 0};
    for (;;) {
        // After EINTR the poll restarts with the full time-out, so signals can stretch the total
        // wait.
        const int R = ::poll(&P, 1, TimeoutMs > 0 ? TimeoutMs : -1);
        if (R > 0) return true;  // readiness, or an error/hang-up that the next call reports
        if (R == 0) {
            // FTimedOut stays set for later calls on this stream; nothing here clears it.
            FTimedOut = true;
            Ec = boost::asio::error::timed_out;
            return false;
        }
        if (errno != EINTR) {
            Ec = SystemError(errno);
            return false;
        }
    }
}

std::size_t TFdStream::ReadRaw(void* Data, std::size_t Size, boost::system::error_code& Ec) {
    if (FTls) return ReadTls(Data, Size, Ec);
    Ec = {};
    for (;;) {
        const ssize_t N = ::recv(FFd, Data, Size, 0);
        if (N > 0) return static_cast<std::size_t>(N);
        // recv returning 0 is the peer's orderly shutdown, reported as eof.
        if (N == 0) {
            Ec = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Ec = SystemError(errno);
            return 0;
        }
        if (!Wait(POLLIN, FTimeout, Ec)) return 0;
    }
}

std::size_t TFdStream::WriteRaw(const iovec* Iov, int Count, boost::system::error_code& Ec) {
    Ec = {};
    msghdr Msg{};
    Msg.msg_iov = const_cast<iovec*>(Iov);
    Msg.msg_iovlen = static_cast<std::size_t>(Count);
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE. A
        // short count is returned as is, and the caller resends the rest.
        const ssize_t N = ::sendmsg(FFd, &Msg, MSG_NOSIGNAL);
        if (N >= 0) return static_cast<std::size_t>(N);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Ec = SystemError(errno);
            return 0;
        }
        if (!Wait(POLLOUT, FTimeout, Ec)) return 0;
    }
}

std::size_t TFdStream::ReadTls(void* Data, std::size_t Size, boost::system::error_code& Ec) {
    for (;;) {
        short Events = 0;
        const std::size_t N = FTls->Read(Data, Size, Events, Ec);
        if (!Ec) return N;
        // Events of 0 means no wait could help, so the session's error is returned as is.
        if (Events == 0 || !Wait(Events, FTimeout, Ec)) return 0;
    }
}

std::size_t TFdStream::WriteTls(const iovec* Iov, int Count, boost::system::error_code& Ec) {
    constexpr std::size_t GatherLimit = 16 * 1024;  // one TLS record
    char Gathered[GatherLimit];
    const void* Data = Iov[0].iov_base;
    std::size_t Size = Iov[0].iov_len;
    // A first piece of 16 KiB or more is written alone and the rest waits for the next call.
    // Otherwise the pieces are copied into Gathered up to 16 KiB; e.g. pieces of 300, 9000 and
    // 10000 bytes send 300, 9000 and the first 7084 bytes of the third.
    if (Count > 1 && Size < GatherLimit) {
        Size = 0;
        for (int I = 0; I < Count && Size < GatherLimit; ++I) {
            const std::size_t Take = std::min(Iov[I].iov_len, GatherLimit - Size);
            std::memcpy(Gathered + Size, Iov[I].iov_base, Take);
            Size += Take;
        }
        Data = Gathered;
    }
    for (;;) {
        short Events = 0;
        const std::size_t N = FTls->Write(Data, Size, Events, Ec);
        // N counts bytes taken from Data, in buffer order, so the caller can map it back onto its
        // buffers.
        if (!Ec) return N;
        if (Events == 0 || !Wait(Events, FTimeout, Ec)) return 0;
    }
}

}  // namespace Cindral::Detail
