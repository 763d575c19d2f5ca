/*
 * Works out where an incoming storage write is staged: a folder per phone, and in it a name made
 * of the offer's id and a hash of its path and size. The same offer therefore leads back to the
 * same file.
 */
#include "identity/staging_path.hpp"

#include "vellumtide/crypto/siphash.hpp"

#include <algorithm>

namespace vellumtide::core::identity {
namespace {

bool is_acceptable_id(std::string_view id) {
    if (id.empty() || id.size() > max_staging_offer_id) return false;
    // Printable ASCII without separators, so the id stays within one path component.
    return std::ranges::all_of(id, [](char c) { return c >= 0x20 && c <= 0x7e && c != '/' && c != '\\'; });
}

}  // namespace

std::uint64_t staging_hash(std::string_view path, std::uint64_t size) {
    platform::crypto::SipHasher13 hasher;
    hasher.update(platform::crypto::bytes_of(path));
    // This byte cannot occur in UTF-8, so it marks where the path ends and the size begins.
    hasher.update_u8(0xff);
    hasher.update_u64_le(size);
    return hasher.finish();
}

std::optional<std::string> staging_file_name(const protocol::StorageWriteOffer& offer) {
    if (!is_acceptable_id(offer.id)) return std::nullopt;
    const std::uint64_t hash = staging_hash(offer.path, offer.size);
    std::string name = offer.id;
    name += '-';
    // Most significant digit first, zero-padded to 16.
    for (int shift = 60; shift >= 0; shift -= 4) name += "0123456789abcdef"[(hash >> shift) & 0xf];
    name += staging_extension;
    return name;
}

std::optional<std::filesystem::path> staging_path(const std::filesystem::path& data_dir,
                                                  const protocol::DeviceId& phone,
                                                  const protocol::StorageWriteOffer& offer) {
    auto name = staging_file_name(offer);
    if (!name) return std::nullopt;
    return data_dir / "incoming" / "storage" / phone.to_string() / *name;
}

}  // namespace vellumtide::core::identity
