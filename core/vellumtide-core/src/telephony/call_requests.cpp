#include "vellumtide/core/telephony/call_requests.hpp"
#include "vellumtide/core/node/peer_directory.hpp"

#include "session/reply_reader.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/requests/phone_request.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/encode.hpp"

#include <algorithm>

namespace vellumtide::core::telephony {

namespace asio = boost::asio;
namespace cbor = protocol::cbor;
using protocol::DeviceId;
using protocol::Message;
// The request machinery these requests run on.
using requests::expect_reply;
using requests::hold_to_asked;
using requests::malformed_reply;
using requests::notice;
using requests::paired_session;
using requests::request_on;
namespace reply = session::reply;

namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::expected<std::shared_ptr<session::Session>, RequestError> calls_session(node::Node& node, const DeviceId& device) {
    auto live = paired_session(node, device);
    if (!live) return live;
    if (!peer_directory(node).toggle_on(device, "calls")) return std::unexpected(RequestError::denied());
    return live;
}

template <typename Value, typename Field>
reply::Read<void> put(Value value, Field& field) {
    if (!value) return std::unexpected(value.error());
    field = std::move(*value);
    return {};
}

reply::Read<ContactNumber> read_number(cbor::Reader& reader) {
    ContactNumber number;
    cbor::Fields seen;
    auto read = reply::read_map(reader, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        unsigned index = 0;
        if (key == "number") index = 0;
        else if (key == "label") index = 1;
        else return false;
        if (auto once = reply::once(seen, index, key); !once) return std::unexpected(once.error());
        auto stored = index == 0 ? put(reply::text(r, key), number.number)
                                 : put(reply::or_null<std::string>(r, key, reply::text), number.label);
        if (!stored) return std::unexpected(stored.error());
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!seen.has(0)) return std::unexpected(cbor::Error::missing_field("number"));
    return number;
}

reply::Read<ContactRecord> read_contact(cbor::Reader& reader) {
    static constexpr std::string_view keys[] = {"id", "name", "numbers", "starred", "photo"};
    ContactRecord contact;
    cbor::Fields seen;
    auto read = reply::read_map(reader, [&](std::string_view key, cbor::Reader& r) -> reply::Read<bool> {
        const auto found = std::ranges::find(keys, key);
        if (found == std::end(keys)) return false;
        const auto index = static_cast<unsigned>(found - std::begin(keys));
        if (auto once = reply::once(seen, index, key); !once) return std::unexpected(once.error());
        reply::Read<void> stored;
        switch (index) {
        case 0: stored = put(reply::text(r, key), contact.id); break;
        case 1: stored = put(reply::text(r, key), contact.name); break;
        case 2: stored = put(reply::array<ContactNumber>(r, key, read_number), contact.numbers); break;
        case 3: {
            auto flag = r.read_bool();
            if (!flag) return std::unexpected(reply::about(key, flag.error()));
            contact.starred = *flag;
            break;
        }
        default: stored = put(reply::or_null<std::vector<std::uint8_t>>(r, key, reply::bytes), contact.photo);
        }
        if (!stored) return std::unexpected(stored.error());
        return true;
    });
    if (!read) return std::unexpected(read.error());
    for (unsigned index : {0u, 1u, 2u}) {
        if (!seen.has(index)) return std::unexpected(cbor::Error::missing_field(keys[index]));
    }
    return contact;
}

}  // namespace

asio::awaitable<std::expected<void, RequestError>> dial(std::shared_ptr<node::Node> node, DeviceId device,
                                                        std::string number, std::optional<std::string> sim) {
    auto live = calls_session(*node, device);
    if (!live) co_return std::unexpected(std::move(live.error()));
    // A SIM means nothing to a phone that does not list its SIMs: it dials with its own.
    if (sim && !peer_directory(*node).peer_declares_method((*live)->peer(), "call.sims").value_or(false)) sim.reset();
    protocol::DialRequest request{trimmed(number), std::move(sim)};
    if (!protocol::messages::is_valid_dial_request(request)) {
        co_return std::unexpected(RequestError::protocol("invalid phone number"));
    }
    auto exchange = request_on(*live, notice("call.dial", protocol::messages::encode_body(request)));
    auto reply = expect_reply(co_await std::move(exchange), protocol::type_ok);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return std::expected<void, RequestError>{};
}

asio::awaitable<std::expected<protocol::SimList, RequestError>> sim_list(std::shared_ptr<node::Node> node,
                                                                        DeviceId device) {
    auto live = calls_session(*node, device);
    if (!live) co_return std::unexpected(std::move(live.error()));
    if (!peer_directory(*node).peer_declares_method((*live)->peer(), "call.sims").value_or(false))
        co_return protocol::SimList{};
    auto exchange = request_on(*live, notice("call.sims", protocol::messages::encode_body(protocol::SimList{})));
    auto reply = expect_reply(co_await std::move(exchange), "call.sims");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto body = reply->b ? std::span<const std::uint8_t>(*reply->b) : std::span<const std::uint8_t>();
    auto list = protocol::messages::decode_sim_list(body);
    if (!list) co_return std::unexpected(malformed_reply("call.sims", list.error()));
    if (!protocol::messages::is_valid_sim_list(*list)) {
        co_return std::unexpected(RequestError::protocol("invalid SIM list"));
    }
    co_return std::move(*list);
}

asio::awaitable<std::expected<std::vector<ContactRecord>, RequestError>> list_contacts(
    std::shared_ptr<node::Node> node, DeviceId device, std::optional<std::string> query, std::uint32_t offset,
    std::uint32_t limit) {
    auto live = paired_session(*node, device);
    if (!live) co_return std::unexpected(std::move(live.error()));
    if (const auto stored = session::stored_toggle(session_host(*node), device, "contacts");
        stored && !*stored) {
        co_return std::unexpected(RequestError::denied());
    }
    if (query) {
        query = trimmed(*query);
        if (query->empty()) query.reset();
        else if (query->size() > max_contact_query_bytes) co_return std::unexpected(RequestError::too_large());
    }
    cbor::Writer writer;
    writer.map((query ? 1 : 0) + (offset != 0 ? 1 : 0) + 1);
    if (query) writer.key("query").text(*query);
    if (offset != 0) writer.key("offset").uint(offset);
    writer.key("limit").uint(std::clamp<std::uint32_t>(limit, 1, max_contacts_page));
    auto exchange = request_on(*live, notice("contacts.list", writer.take()));
    auto reply = expect_reply(co_await std::move(exchange), "contacts.list");
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto rows = reply::body_list<ContactRecord>(reply->b, "contacts", reply::MissingList::Error, read_contact);
    if (!rows) co_return std::unexpected(malformed_reply("contacts.list", rows.error()));
    hold_to_asked(*rows, std::clamp<std::uint32_t>(limit, 1, max_contacts_page));
    co_return std::move(*rows);
}

}  // namespace vellumtide::core::telephony
