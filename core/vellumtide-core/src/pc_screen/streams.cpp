/*
 * Opens mirror streams on a session and installs that opener in a service slot. Each stream gets a
 * priority and a header message before the caller receives the pair.
 */
#include "pc_screen/streams.hpp"

#include "streams/common.hpp"
#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/requests/services.hpp"
#include "vellumtide/core/session/session.hpp"

namespace vellumtide::core::pc_screen {
namespace {

namespace asio = boost::asio;
using core::requests::MirrorStreamKind;

class SessionStreams final : public core::requests::MirrorStreams {
public:
    asio::awaitable<std::expected<session::StreamPair, RequestError>> open(std::shared_ptr<session::Session> session,
                                                                          MirrorStreamKind kind) override {
        auto opening = session->open_stream();
        auto opened = co_await std::move(opening);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        // Sound goes ahead of pictures on a busy connection.
        opened->send->set_priority(kind == MirrorStreamKind::Video ? 1 : 2);
        // Written before the pair is handed over, so the header precedes whatever the caller
        // sends.
        const auto header =
            requests::bodies::stream_header({"mirror", kind == MirrorStreamKind::Video ? "video" : "audio", 1});
        // A failed write of any cause is reported as offline, and the pair ends with this
        // coroutine.
        if (!co_await streams::detail::write_message(*opened->send, header)) {
            co_return std::unexpected(RequestError::offline());
        }
        co_return std::move(*opened);
    }
};

}  // namespace

void install_streams(core::requests::ServiceSlot& slot) {
    // Changes one member of a copy and sets the whole back, so the slot's other services stay.
    auto services = slot.get();
    services.mirror_streams = std::make_shared<SessionStreams>();
    slot.set(std::move(services));
}

}  // namespace vellumtide::core::pc_screen
