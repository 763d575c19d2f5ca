// A storage message as a peer sends it: the request readers of the serving side and the record readers of the
// requesting side on its body. What reads must pass its checks and read back the same once written again; a
// listing built from what a peer sent stays within one frame and keeps every entry it holds.

#include "fuzz_check.hpp"

#include "vellumtide/core/storage/serve.hpp"
#include "vellumtide/core/storage/wire.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/text.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace {

namespace protocol = vellumtide::protocol;
namespace storage = vellumtide::core::storage;
using vellumtide::fuzz::require;

// One body is tried with each reader in turn, whatever the message's type, so a reader must cope
// with bodies meant for the others.
void records(const protocol::Message& message) {
    if (const auto meta = storage::decode_read_meta(message.b)) {
        // The whole decode result is compared, not just its value: a second decode that fails
        // holds no value, so it compares unequal and the check catches that too.
        require(storage::decode_read_meta(storage::encode(*meta)) == meta, "read meta round trip");
    }
    if (const auto accept = storage::decode_write_accept(message.b)) {
        require(storage::decode_write_accept(storage::encode(*accept)) == accept, "write accept round trip");
    }
    if (const auto done = storage::decode_write_done(message.b)) {
        require(storage::decode_write_done(storage::encode(*done)) == done, "write done round trip");
    }
    auto page = storage::decode_entries(message.b);
    if (!page) return;
    // Cleaning and sorting change the page in place, so the comparisons further down are against
    // the cleaned, sorted entries and not against what the peer sent.
    storage::clean_entries(page->entries);
    for (const auto& entry : page->entries) {
        require(protocol::messages::is_valid_file_name(entry.name) && entry.modified >= 0 &&
                    (!entry.is_dir || entry.size == 0),
                "a cleaned entry is one a listing may hold");
    }
    storage::sort_entries(page->entries);
    const auto reply = storage::entries_reply(page->entries, 0);
    require(reply.encode().size() <= protocol::max_frame || page->entries.empty(), "a listing fits one frame");
    const auto back = storage::decode_entries(reply.b);
    require(back.has_value(), "a listing reads back");
    // With five entries of which three come back, more must be true; with all five back it must be
    // false. The size bound also keeps the index in the loop below within the page.
    require(back->entries.size() <= page->entries.size() && back->more == (back->entries.size() < page->entries.size()),
            "a listing says whether entries were left out");
    for (std::size_t i = 0; i < back->entries.size(); ++i) {
        require(back->entries[i] == page->entries[i], "a listing keeps its entries in order");
    }
}

void requests(const protocol::Message& message) {
    // The result has two layers, and both must hold a value before the double dereference below.
    const auto decoded = storage::decode_request(message);
    if (decoded && *decoded) {
        const auto& request = **decoded;
        if (const auto* list = std::get_if<storage::ListRequest>(&request)) {
            // An empty path is accepted here, while the mkdir and delete branches insist on a
            // valid one.
            require(list->path.empty() || protocol::messages::is_valid_storage_path(list->path), "a listed path is valid");
        } else if (const auto* rename = std::get_if<storage::RenameRequest>(&request)) {
            require(protocol::messages::is_valid_rename(rename->from, rename->to), "renamed paths are valid and differ");
        } else if (const auto* mkdir = std::get_if<storage::MkdirRequest>(&request)) {
            require(protocol::messages::is_valid_storage_path(mkdir->path), "a made folder's path is valid");
        } else {
            // std::get throws if the variant holds another alternative, so a request type added to
            // the variant needs its own branch above this one.
            require(protocol::messages::is_valid_storage_path(std::get<storage::DeleteRequest>(request).path),
                    "a deleted path is valid");
        }
    }
    if (const auto changed = storage::decode_changed(message)) {
        require(changed->empty() || protocol::messages::is_valid_storage_path(*changed), "a changed folder is valid");
    }
    // The body is optional and the offer reader takes a span, so its presence is checked first.
    // The span only views the message's bytes.
    if (message.b) {
        const std::span<const std::uint8_t> body(*message.b);
        // An offer that decodes may still be invalid, so the verdict is dropped; the call just
        // runs the check on whatever was decoded.
        if (const auto offer = protocol::messages::decode_storage_write_offer(body)) {
            (void)protocol::messages::is_valid_storage_upload(*offer);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = protocol::Message::decode(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    requests(*message);
    records(*message);
    return 0;
}
