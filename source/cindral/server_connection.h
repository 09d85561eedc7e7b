// One accepted connection. Its requests are read on the I/O thread without holding a worker;
// a complete request is handed to a worker, which runs the handler and writes the answer
// synchronously; then the connection goes back to the I/O thread to wait for the next one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "request_body.h"

#include "server_impl.h"

namespace Cindral::Detail {

class TServerConnection : public std::enable_shared_from_this<TServerConnection> {
public:
    using TRequestMessage = boost::beast::http::request<TRequestBody>;

    TServerConnection(THttpServer::TImpl& Server, boost::asio::ip::tcp::socket Socket);
    ~TServerConnection();

    // I/O thread: waits for and reads the next request.
    void StartRead();
    // I/O thread, at Stop: closes the connection unless a worker has it.
    void CloseIfReading();
    // Worker thread: answers the request that was read, then hands the connection back.
    void Process();

private:
    enum TPhase { phReading, phWorking, phClosing, phClosed };

    void ReadSome();
    void OnRead(const boost::system::error_code& Ec, std::size_t Bytes);
    void ParseBuffered();
    bool ReceivedSome() const { return FBuffer.size() > 0 || FParser->got_some(); }
    void SendContinue();
    void Dispatch();
    void Reject(unsigned Status, const char* Text);
    void LingerClose();
    void DrainUntilClosed(std::size_t Drained);
    void Close();

    bool Serve();
    std::optional<THttpServerRequest> BuildRequest(TRequestMessage& Msg) const;

    THttpServer::TImpl& FServer;
    boost::beast::tcp_stream FStream;
    boost::beast::flat_buffer FBuffer;
    std::optional<boost::beast::http::request_parser<TRequestBody>> FParser;
    TPhase FPhase = phReading;  // written on the I/O thread only
    bool FHeadStarted = false;
    bool FBodyStarted = false;
    std::chrono::steady_clock::time_point FHeadDeadline;
    std::chrono::steady_clock::time_point FBodyDeadline;
    std::string FRemoteAddress;
    std::string FLocalHost;
    std::uint16_t FLocalPort = 0;
};

}  // namespace Cindral::Detail
