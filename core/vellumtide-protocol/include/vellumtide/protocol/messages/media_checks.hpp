#pragma once
// Checks of what a phone sends about its media players, battery and signal and current call, and
// of the text messages it is asked to send.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::protocol {

/// One media player of a phone.
struct MediaSession {
    std::string id;
    std::string app;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::vector<std::string> actions;
    std::optional<std::uint64_t> duration;
    std::optional<std::uint64_t> position;  // same unit as duration
    std::optional<std::string> art_key;
    std::optional<std::vector<std::uint8_t>> art;
    bool playing = false;
    bool operator==(const MediaSession&) const = default;
};

struct MediaWatchFile {
    std::string name;
    std::uint64_t size = 0;
    bool operator==(const MediaWatchFile&) const = default;
};

/// The body of "media.watch".
struct MediaWatchRequest {
    std::string player;
    std::optional<std::string> title;
    std::optional<MediaWatchFile> file;
    bool operator==(const MediaWatchRequest&) const = default;
};

/// A phone's battery and signal report ("event.battery").
struct PhoneStatus {
    std::uint8_t level = 0;  // percent
    bool charging = false;
    std::optional<std::string> plugged;
    std::optional<std::uint16_t> full_in;  // minutes until full
    std::optional<std::uint8_t> cell_bars;
    std::optional<std::string> cell_type;
    std::optional<std::uint8_t> wifi_bars;
    bool operator==(const PhoneStatus&) const = default;
};

/// The in-call flags a phone reports; each is false when its key is absent.
struct CallControls {
    bool muted = false;
    bool speaker = false;
    bool held = false;
    bool can_hold = false;
    bool operator==(const CallControls&) const = default;
};

/// A phone's current call as its "call.state" report gives it.
struct CallState {
    std::string id;
    std::string state;  // "ringing", "active" or "ended"
    std::optional<std::string> number;
    std::optional<std::string> name;
    std::optional<std::vector<std::uint8_t>> photo;
    /// A call to the phone; a report without the key is one.
    bool incoming = true;
    /// An ended call that was never answered.
    bool missed = false;
    /// When the call's running time started, milliseconds since 1970.
    std::optional<std::int64_t> since;
    std::optional<CallControls> controls;
    bool operator==(const CallState&) const = default;
};

struct SmsAttachment {
    std::string mime;
    std::vector<std::uint8_t> data;
    bool operator==(const SmsAttachment&) const = default;
};

/// The body of "sms.send".
struct SmsSend {
    std::vector<std::string> to;
    std::string body;
    std::vector<SmsAttachment> attachments;
    bool operator==(const SmsSend&) const = default;
};

namespace messages {

inline constexpr std::size_t max_media_players = 8;
inline constexpr std::size_t max_media_art_bytes = 262'144;
inline constexpr std::size_t max_sms_recipients = 20;
inline constexpr std::size_t max_sms_body_bytes = 8192;
inline constexpr std::size_t max_sms_attachment_bytes = 921'600;

/// The cleaned player, or nothing when its id is unusable or it has nothing to show.
[[nodiscard]] std::optional<MediaSession> sanitize_media_session(MediaSession session);
/// True when the player id, title and offered file are acceptable.
[[nodiscard]] bool is_valid_media_request(const MediaWatchRequest& request);
/// The report with every field brought into range. Never refuses.
[[nodiscard]] PhoneStatus sanitize_phone_status(PhoneStatus status);
/// True when the id, state word, texts and photo size are acceptable.
[[nodiscard]] bool is_valid_call_state(const CallState& state);
/// True when recipients, body and attachments are acceptable.
[[nodiscard]] bool is_valid_sms_send(const SmsSend& send);
/// True when the attachment's type is accepted and its data is 1..921,600 bytes.
[[nodiscard]] bool is_valid_sms_attachment(const SmsAttachment& attachment);

} // namespace messages
} // namespace vellumtide::protocol
