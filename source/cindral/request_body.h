// The body type requests are read into: bytes in a vector, grown as they arrive rather than
// reserved up front from the announced length, so that a client announcing a large body and
// sending nothing costs no memory.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace Cindral::Detail {

struct TRequestBody {
    using value_type = std::vector<std::uint8_t>;

    static std::uint64_t size(const value_type& Body) { return Body.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& Body) : FBody(Body) {}

        void init(const boost::optional<std::uint64_t>& Length, boost::system::error_code& Ec) {
            constexpr std::uint64_t MaxReserve = 1024 * 1024;
            if (Length) FBody.reserve(static_cast<std::size_t>(std::min(*Length, MaxReserve)));
            Ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& Buffers, boost::system::error_code& Ec) {
            const std::size_t N = boost::asio::buffer_size(Buffers);
            const std::size_t Old = FBody.size();
            FBody.resize(Old + N);
            boost::asio::buffer_copy(boost::asio::buffer(FBody.data() + Old, N), Buffers);
            Ec = {};
            return N;
        }

        void finish(boost::system::error_code& Ec) { Ec = {}; }

    private:
        value_type& FBody;
    };
};

}  // namespace Cindral::Detail
