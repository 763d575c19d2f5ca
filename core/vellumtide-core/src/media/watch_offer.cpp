#include "vellumtide/core/media/watch_offer.hpp"

#include "vellumtide/core/requests/bodies.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/node/peer_directory.hpp"
#include "vellumtide/core/pc_screen/handler.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/protocol/messages/media_checks.hpp"

#include "streams/stream_registry.hpp"

#include <system_error>

namespace vellumtide::core::media {

namespace {

/// The file's name and size, read off the runtime's workers.
struct FileFacts {
    std::string name;
    std::uint64_t size = 0;
};

std::expected<FileFacts, std::string> read_facts(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error) return std::unexpected(error.message());
    if (!std::filesystem::is_regular_file(status)) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
    }
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::unexpected(error.message());
    // Bytes of the name that are not UTF-8 travel as replacement characters.
    const std::string raw = file.filename().native();
    std::string name;
    for (const char32_t scalar : platform::encoding::utf8::Scalars(raw)) {
        platform::encoding::utf8::append_scalar(name, scalar);
    }
    return FileFacts{std::move(name), size};
}

}  // namespace

boost::asio::awaitable<std::expected<void, RequestError>> offer_watch(std::shared_ptr<node::Node> node,
                                                                     WatchOffer offer) {
    requests::bodies::MediaWatch body{offer.player, offer.title, std::nullopt};
    if (offer.file) {
        std::expected<FileFacts, std::string> facts = std::unexpected(std::string("background task failed"));
        const auto& file = *offer.file;
        auto reading = node::session_host(*node).run_blocking([&facts, &file] { facts = read_facts(file); });
        co_await std::move(reading);
        if (!facts) co_return std::unexpected(RequestError::internal(facts.error()));
        body.file = requests::bodies::WatchFile{facts->name, facts->size, offer.position_ms};
    }

    protocol::MediaWatchRequest check{body.player, body.title, std::nullopt};
    if (body.file) check.file = protocol::MediaWatchFile{body.file->name, body.file->size};
    if (!protocol::messages::is_valid_media_request(check)) {
        co_return std::unexpected(RequestError::internal("not a player to offer"));
    }
    if (!node::session_host(*node).has_capability("media.stream")) {
        co_return std::unexpected(RequestError::unsupported());
    }
    auto declared = node::store_of(*node).peer_method(offer.device, "media.watch");
    if (!declared) co_return std::unexpected(std::move(declared.error()));
    if (!*declared || !(*declared)->declared) co_return std::unexpected(RequestError::unsupported());
    if (!node::peer_directory(*node).toggle_on(offer.device, "media")) {
        co_return std::unexpected(RequestError::denied());
    }
    auto session = node::peer_directory(*node).session(offer.device);
    if (!session) co_return std::unexpected(RequestError::offline());

    auto* screen = &session::served(node::session_host(*node).features().screen);
    screen->set_watch_offer(offer.device, offer.file, offer.player);
    auto exchange = core::requests::request_on(session, requests::bodies::media_watch(body));
    auto reply = core::requests::expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) {
        screen->set_watch_offer(offer.device, std::nullopt);
        co_return std::unexpected(std::move(reply.error()));
    }
    co_return std::expected<void, RequestError>{};
}

}  // namespace vellumtide::core::media
