#include "session/run.hpp"

#include "internal.hpp"
#include "link_stream.hpp"
#include "vellumtide/protocol/frame.hpp"
#include "vellumtide/runtime/first_of.hpp"

#include <array>
#include <limits>

namespace vellumtide::core::session {

namespace runtime = platform::runtime;
namespace cbor = protocol::cbor;
using protocol::ErrorCode;
using protocol::Message;

namespace {

struct RouteRow {
    std::string_view svc;
    std::string_view op;
    StreamRoute route;
};

// Every route serves version 1 only.
constexpr std::array<RouteRow, 11> routes = {{
    {"mic", "pcm", StreamRoute::MicPcm},
    {"clip", "image", StreamRoute::ClipImage},
    {"files", "send", StreamRoute::FilesSend},
    {"media", "file", StreamRoute::MediaFile},
    {"mirror", "video", StreamRoute::MirrorVideo},
    {"mirror", "audio", StreamRoute::MirrorAudio},
    {"webcam", "video", StreamRoute::WebcamVideo},
    {"camera", "result", StreamRoute::CameraResult},
    {"remote", "motion", StreamRoute::RemoteMotion},
    {"storage", "read", StreamRoute::StorageRead},
    {"storage", "write", StreamRoute::StorageWrite},
}};

struct Header {
    std::string svc;
    std::string op;
    std::uint64_t v = 0;
};

std::optional<Header> decode_header(const std::vector<std::uint8_t>& frame) {
    auto message = Message::decode(frame);
    if (!message || !message->expect_type("stream")) return std::nullopt;
    Header header;
    cbor::Fields fields;
    auto read = detail::read_body(message->b, [&](std::string_view key, cbor::Reader& reader)
                                                  -> std::expected<bool, cbor::Error> {
        unsigned index = 0;
        if (key == "svc") index = 0;
        else if (key == "op") index = 1;
        else if (key == "v") index = 2;
        else return false;
        if (auto marked = fields.mark(index, key); !marked) return std::unexpected(marked.error());
        if (index == 2) {
            auto raw = reader.read_raw();
            if (!raw) return std::unexpected(raw.error());
            // A positive bignum that fits is a number; any other tag on the version is refused.
            if (!raw->empty() && ((*raw)[0] >> 5) == 6 && (*raw)[0] != 0xc2) {
                return std::unexpected(cbor::Error::invalid_type("unsigned integer", "tagged item"));
            }
            cbor::Reader value_reader(*raw);
            auto v = value_reader.read_uint();
            if (!v) return std::unexpected(v.error());
            header.v = *v;
            return true;
        }
        auto text = reader.read_text();
        if (!text) return std::unexpected(text.error());
        (index == 0 ? header.svc : header.op) = std::move(*text);
        return true;
    });
    if (!read || !fields.has(0) || !fields.has(1) || !fields.has(2)) return std::nullopt;
    if (header.v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return header;
}

using FrameRead = std::expected<std::optional<protocol::frame::Body>, protocol::ProtocolError>;

boost::asio::awaitable<FrameRead> read_header_frame(RecvHalf& recv) {
    detail::RecvAdapter in{recv};
    co_return co_await protocol::frame::read_frame(in);
}

}  // namespace

std::optional<StreamRoute> stream_route(std::string_view svc, std::string_view op, std::uint64_t v) {
    if (v != 1) return std::nullopt;
    for (const auto& row : routes) {
        if (row.svc == svc && row.op == op) return row.route;
    }
    return std::nullopt;
}

boost::asio::awaitable<void> route_stream(std::shared_ptr<SessionHost> host, std::shared_ptr<Session> session,
                                          StreamPair stream) {
    std::optional<Header> header;
    {
        // Operands named first: g++ 12 can destroy temporaries of a co_await operand twice.
        auto reading = read_header_frame(*stream.recv);
        auto frame = co_await runtime::with_timeout(session->clock(), stream_header_limit, std::move(reading));
        if (frame && *frame && frame->value()) header = decode_header(*frame->value());
    }
    if (header) {
        if (auto route = stream_route(header->svc, header->op, header->v)) {
            // A route whose module this device lacks is answered like an unknown one.
            if (auto consumer = host->features().streams->stream_consumer(*route)) {
                auto consuming = consumer(session->peer(), host, std::move(stream));
                co_await std::move(consuming);
                co_return;
            }
        }
    }
    const auto reply = Message::error(ErrorCode(ErrorCode::Kind::Unsupported), "unknown stream").encode();
    detail::SendAdapter out{*stream.send};
    (void)co_await protocol::frame::write_frame(out, reply);
    (void)stream.send->finish();
}

}  // namespace vellumtide::core::session
