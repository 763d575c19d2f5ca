/*
 * Validates what a peer sends for file offers, renames, clipboard images and dial-tone keys. Each
 * function answers yes or no and leaves its input untouched. A file offer is the layered case: its
 * overall shape is checked first, then its transfer id, then every file through
 * is_valid_offered_file, and a single bad file refuses the whole offer.
 */
#include "vellumtide/protocol/messages/peer_input.hpp"

#include "vellumtide/protocol/messages/text.hpp"

#include "vellumtide/encoding/utf8.hpp"

namespace vellumtide::protocol::messages {

namespace utf8 = platform::encoding::utf8;

namespace {

constexpr std::size_t min_transfer_id_bytes = 16;
constexpr std::size_t max_transfer_id_bytes = 64;
constexpr std::size_t blake3_hex_digits = 64;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A 32-byte digest written as 64 hex digits, in either letter case.
bool is_valid_digest(std::string_view digest) {
    if (digest.size() != blake3_hex_digits) {
        return false;
    }
    for (char c : digest) {
        if (!is_hex_digit(c)) {
            return false;
        }
    }
    return true;
}

bool is_valid_marker_label(std::string_view label) {
    // Refuses an empty or blank label. A marker without any label is still fine, as the caller
    // checks only those present.
    return label.size() <= max_marker_label_bytes && !has_control_char(label) && !utf8::trim(label).empty();
}

bool is_valid_offered_file(const OfferedFile& file) {
    if (!is_valid_file_name(file.name)) {
        return false;
    }
    if (file.folder && !is_valid_relative_path(*file.folder)) {
        return false;
    }
    return !file.blake3 || is_valid_digest(*file.blake3);
}

} // namespace

// Accepts 16 to 64 ASCII letters, digits, hyphens or underscores. Dots and slashes are therefore
// refused.
bool is_valid_transfer_id(std::string_view id) {
    if (id.size() < min_transfer_id_bytes || id.size() > max_transfer_id_bytes) {
        return false;
    }
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool is_valid_files_offer(const FilesOffer& offer) {
    if (offer.recording) {
        // A recording is exactly one file with no folder. The size test comes first so that
        // front() has an element to read.
        if (offer.files.size() != 1 || offer.files.front().folder) {
            return false;
        }
        if (offer.markers.size() > max_recording_markers) {
            return false;
        }
        for (const RecordingMarker& marker : offer.markers) {
            if (marker.label && !is_valid_marker_label(*marker.label)) {
                return false;
            }
        }
    } else if (offer.files.empty() || offer.files.size() > max_offer_files || !offer.markers.empty()) {
        return false;
    }
    if (!is_valid_transfer_id(offer.id)) {
        return false;
    }
    for (const OfferedFile& file : offer.files) {
        if (!is_valid_offered_file(file)) {
            return false;
        }
    }
    return true;
}

bool is_valid_rename(std::string_view from, std::string_view to) {
    // Names are compared byte by byte, so a change of letter case alone counts as a different
    // name.
    return is_valid_storage_path(from) && is_valid_storage_path(to) && from != to;
}

bool is_valid_clip_image(std::string_view mime, std::uint64_t size) {
    return (mime == "image/jpeg" || mime == "image/png") && size >= 1 && size <= max_clip_image_bytes;
}

// Exactly one character from 0 to 9, * or #; "12" is refused.
bool is_valid_dtmf_key(std::string_view key) {
    if (key.size() != 1) {
        return false;
    }
    const char c = key.front();
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
}

} // namespace vellumtide::protocol::messages
