/*
 * Stores a made-up paired phone for a UI check, using a fixed id and fixed details, and supplies
 * the Unix time in seconds for the record.
 */
#include "vellumtide/core/node/ui_check.hpp"

#include "vellumtide/core/store/store.hpp"

#include <algorithm>
#include <chrono>

namespace vellumtide::core::node {

std::uint64_t unix_now_secs() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A system clock set before 1970 gives a negative count; it becomes 0 rather than wrapping in
    // the unsigned result.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, seconds));
}

namespace ui_check {

protocol::DeviceId pretend_phone_id() {
    // An Ed25519 public key generated once; its private key was never stored.
    static constexpr protocol::DeviceId::Bytes key{
        0x4c, 0x0e, 0x8b, 0x92, 0xc7, 0xdd, 0x8a, 0xcf, 0x67, 0xac, 0xd0, 0xf2, 0xe1, 0xee, 0xbe, 0xb6,
        0x8a, 0xc9, 0x59, 0x35, 0xa0, 0xfe, 0xa8, 0x50, 0x75, 0xe4, 0xc1, 0x4a, 0x5e, 0x97, 0x69, 0x0a};
    return protocol::DeviceId(key);
}

protocol::DeviceInfo pretend_phone_info() {
    protocol::DeviceInfo info;
    info.name = "UI check phone";
    info.kind = protocol::DeviceKind::Phone;
    info.os = "android";
    info.os_ver = "16";
    info.model = "Pixel";
    return info;
}

// Opens the store in data_dir itself and lets go of it on return. A failure to open or to save
// comes back as the error; the id is returned only once the peer is saved. The id is the same on
// each call, so repeated runs address the same peer.
std::expected<protocol::DeviceId, RequestError> add_pretend_phone(const std::filesystem::path& data_dir) {
    auto store = store::Store::open(data_dir);
    if (!store) {
        return std::unexpected(std::move(store.error()));
    }
    const auto id = pretend_phone_id();
    if (auto saved = store->save_peer(id, pretend_phone_info(), static_cast<std::int64_t>(unix_now_secs())); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return id;
}

}  // namespace ui_check
}  // namespace vellumtide::core::node
