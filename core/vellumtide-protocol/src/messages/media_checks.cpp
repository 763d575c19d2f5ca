/*
 * Checks and tidies media, phone status, call and SMS messages. The sanitize functions take a
 * message by value, drop or shorten its bad parts and return the result, giving nothing only when
 * a media session cannot be identified or shown. The is_valid functions change nothing and refuse
 * a message at its first broken rule, because a call, an SMS or a watch request has to be taken
 * whole.
 */
#include "vellumtide/protocol/messages/media_checks.hpp"

#include "vellumtide/protocol/messages/text.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>
#include <array>

namespace vellumtide::protocol::messages {

namespace utf8 = platform::encoding::utf8;

namespace {

constexpr std::size_t max_player_id_bytes = 256;
// Limits named in chars are applied to characters and those named in bytes to size(). An "é" in
// UTF-8 is one character but two bytes, so the two kinds are not interchangeable.
constexpr std::size_t media_text_chars = 256;
constexpr std::size_t max_art_key_bytes = 64;
constexpr std::size_t max_file_name_chars = 256;
constexpr std::uint8_t max_level = 100;
constexpr std::uint16_t max_full_in_minutes = 1440;
constexpr std::uint8_t max_bars = 4;
constexpr std::size_t cell_type_chars = 8;
constexpr std::size_t max_call_id_bytes = 64;
constexpr std::size_t max_call_text_bytes = 256;
constexpr std::size_t max_call_photo_bytes = 65'536;
constexpr std::size_t max_recipient_bytes = 64;

constexpr std::array<std::string_view, 5> media_actions{"previous", "pause", "play", "next", "seek"};

constexpr std::array<std::string_view, 12> sms_attachment_types{
    "image/jpeg", "image/png", "image/gif",  "image/webp", "audio/mpeg", "audio/mp4",
    "audio/m4a",  "audio/aac", "audio/ogg",  "audio/wav",  "audio/amr",  "audio/3gpp"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

} // namespace

std::optional<MediaSession> sanitize_media_session(MediaSession session) {
    if (session.id.empty() || session.id.size() > max_player_id_bytes) {
        return std::nullopt;
    }
    truncate_chars(session.app, media_text_chars);
    session.title = clean_text(std::move(session.title), media_text_chars);
    session.artist = clean_text(std::move(session.artist), media_text_chars);
    session.album = clean_text(std::move(session.album), media_text_chars);
    // Tested after cleaning, since cleaning can leave a title unset. A session needs a title or a
    // non-blank app name.
    if (!session.title && is_blank(session.app)) {
        return std::nullopt;
    }

    std::vector<std::string> actions;
    for (std::string& action : session.actions) {
        // Keeps known actions in the order of their first appearance: play, seek, play, stop
        // becomes play, seek.
        if (contains(media_actions, action) && std::find(actions.begin(), actions.end(), action) == actions.end()) {
            actions.push_back(std::move(action));
        }
    }
    session.actions = std::move(actions);

    // A position past the end is pulled back to the duration: 300 of 200 becomes 200. If either
    // value is absent, nothing changes.
    if (session.position && session.duration && *session.position > *session.duration) {
        session.position = session.duration;
    }

    // Art is kept only beside a usable key. A missing or badly sized key takes the art with it,
    // while badly sized art is dropped alone and its key stays.
    if (!session.art_key) {
        session.art.reset();
    } else if (session.art_key->empty() || session.art_key->size() > max_art_key_bytes) {
        session.art_key.reset();
        session.art.reset();
    } else if (session.art && (session.art->empty() || session.art->size() > max_media_art_bytes)) {
        session.art.reset();
    }
    return session;
}

bool is_valid_media_request(const MediaWatchRequest& request) {
    if (request.player.empty() || request.player.size() > max_player_id_bytes) {
        return false;
    }
    if (request.title && utf8::count_scalars(*request.title) > media_text_chars) {
        return false;
    }
    // The file is optional, so a request with just a valid player id passes.
    if (!request.file) {
        return true;
    }
    const std::size_t name_chars = utf8::count_scalars(request.file->name);
    return name_chars >= 1 && name_chars <= max_file_name_chars && is_valid_file_name(request.file->name) &&
           request.file->size != 0;
}

PhoneStatus sanitize_phone_status(PhoneStatus status) {
    status.level = std::min(status.level, max_level);
    // full_in survives only when charging is set and the value lies in 1 to 1440; 0 and 1441 are
    // both cleared.
    if (!status.charging || !status.full_in || *status.full_in < 1 || *status.full_in > max_full_in_minutes) {
        status.full_in.reset();
    }
    if (status.cell_bars) {
        status.cell_bars = std::min(*status.cell_bars, max_bars);
    }
    if (status.cell_type) {
        // Control characters are removed first so that they do not use up the 8 characters
        // allowed.
        status.cell_type = clean_text(remove_control_chars(*status.cell_type), cell_type_chars);
    }
    if (status.wifi_bars) {
        status.wifi_bars = std::min(*status.wifi_bars, max_bars);
    }
    // An unknown word clears this field only; the rest of the status is kept.
    if (status.plugged && *status.plugged != "wireless" && *status.plugged != "usb" && *status.plugged != "ac") {
        status.plugged.reset();
    }
    return status;
}

bool is_valid_call_state(const CallState& state) {
    if (state.id.empty() || state.id.size() > max_call_id_bytes) {
        return false;
    }
    if (state.state != "ringing" && state.state != "active" && state.state != "ended") {
        return false;
    }
    if (state.number && state.number->size() > max_call_text_bytes) {
        return false;
    }
    if (state.name && state.name->size() > max_call_text_bytes) {
        return false;
    }
    // The photo is optional and may be exactly 65536 bytes long.
    return !state.photo || state.photo->size() <= max_call_photo_bytes;
}

bool is_valid_sms_attachment(const SmsAttachment& attachment) {
    return contains(sms_attachment_types, attachment.mime) && !attachment.data.empty() &&
           attachment.data.size() <= max_sms_attachment_bytes;
}

bool is_valid_sms_send(const SmsSend& send) {
    if (send.to.empty() || send.to.size() > max_sms_recipients) {
        return false;
    }
    for (const std::string& recipient : send.to) {
        // Trimming is for the check alone and leaves the recipient in the message as it was. A
        // 70-byte entry with 10 bytes of surrounding spaces counts as 60 and passes.
        const std::string_view trimmed = utf8::trim(recipient);
        if (trimmed.empty() || trimmed.size() > max_recipient_bytes) {
            return false;
        }
    }
    // A blank body is allowed when an attachment carries the content.
    if (is_blank(send.body) && send.attachments.empty()) {
        return false;
    }
    if (send.body.size() > max_sms_body_bytes) {
        return false;
    }
    if (send.attachments.size() > 1) {
        return false;
    }
    // The emptiness test comes first because front() on an empty vector is undefined.
    return send.attachments.empty() || is_valid_sms_attachment(send.attachments.front());
}

} // namespace vellumtide::protocol::messages
