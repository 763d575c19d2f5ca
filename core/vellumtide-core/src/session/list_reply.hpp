#pragma once
// A list reply made to fit one frame: what a device's replies that list rows share, kept apart from the
// session's runtime so that the readers and writers of the bodies stand alone.

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::core::session::detail {

/// The most a list reply may take encoded, under the frame limit with room to spare.
inline constexpr std::size_t max_reply_bytes = 1'044'480;

/// The list reply under the frame limit: a quarter of the rows (rounded up) goes from the end per try.
template <typename Row>
[[nodiscard]] std::expected<protocol::Message, std::string> list_reply(std::string_view type, std::string_view key,
                                                                       std::vector<Row> rows,
                                                                       void (*write)(protocol::cbor::Writer&, const Row&)) {
    const bool had_rows = !rows.empty();
    while (true) {
        protocol::cbor::Writer w;
        w.map(1).key(key).array(rows.size());
        for (const auto& row : rows) write(w, row);
        protocol::Message reply{std::string(type)};
        reply.b = w.take();
        if (reply.encode().size() <= max_reply_bytes) return reply;
        if (rows.empty()) return std::unexpected(std::string("the reply can't be encoded small enough"));
        rows.resize(rows.size() - (rows.size() + 3) / 4);
        if (rows.empty() && had_rows) return std::unexpected(std::string("the newest item is too large to send"));
    }
}

}  // namespace vellumtide::core::session::detail
