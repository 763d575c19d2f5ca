/*
 * Decodes CBOR message bodies into the protocol's structs. Each decode function runs read_value on
 * a reader; for a record this goes to its ValueReader, which usually hands read_fields a table of
 * keys, required flags and target members, and nested records come back through read_value. The
 * first error stops the whole decode and is returned in place of the record. Input events differ:
 * find_tag first runs over a copy of the reader to learn the kind, then a second pass reads that
 * kind's fields. Word lists double as numbering, so their order must match the enumerators and
 * switch cases.
 */
#include "vellumtide/protocol/messages/decode.hpp"
#include "vellumtide/protocol/messages/media_bodies.hpp"

#include "messages/cbor_read.hpp"
#include "vellumtide/protocol/messages/words.hpp"

#include <array>
#include <functional>

namespace vellumtide::protocol::messages {

// Two words are joined by "or", while longer lists get "one of". With the words down, move and up,
// an input of x gives: unknown variant `x`, expected one of `down`, `move`, `up`.
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
    std::string text = "unknown variant `" + std::string(word) + "`, expected ";
    const auto quoted = [](std::string_view w) { return "`" + std::string(w) + "`"; };
    if (words.size() == 1) return text + quoted(words[0]);
    if (words.size() == 2) return text + quoted(words[0]) + " or " + quoted(words[1]);
    text += "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) text += (i ? ", " : "") + quoted(words[i]);
    return text;
}


namespace detail {

// Entries may come in any order, because each key is looked up in `fields` by a linear scan.
// Values go straight into their targets as they are met, so a failure halfway leaves the earlier
// targets already changed. A target whose key does not appear is not touched and keeps the value
// the record started with.
Result read_fields(cbor::Reader& r, std::initializer_list<Field> fields) {
    cbor::Fields seen;
    auto map = r.enter_map();
    if (!map) return std::unexpected(map.error());
    while (true) {
        auto more = r.has_next(*map);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto key = r.read_key();
        if (!key) return std::unexpected(key.error());
        // Counts along with the scan, so on a match it is the field's position in `fields`. The
        // check for missing keys numbers the fields in the same way, and the two must agree for
        // `seen` to mean anything.
        unsigned index = 0;
        const Field* match = nullptr;
        for (const Field& f : fields) {
            if (f.name == *key) {
                match = &f;
                break;
            }
            ++index;
        }
        // The value has to be consumed even though nobody wants it, otherwise the next round would
        // take it for a key. Unknown keys do not reach mark, so repeating one is not an error.
        if (match == nullptr) {
            if (auto skipped = r.skip(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        // Marked before the value is read, so a key whose value is null still counts as present. A
        // second occurrence of it then fails, even though the first left the target empty.
        if (auto s = seen.mark(index, match->name); !s) return std::unexpected(s.error());
        if (auto ok = match->read(r, match->target); !ok) return ok;
    }
    // Can only run once the map has ended, as a required key may be the last entry. If several are
    // missing, the error names the first in the order of `fields`, not of the input.
    unsigned index = 0;
    for (const Field& f : fields) {
        if (f.required && !seen.has(index)) return std::unexpected(cbor::Error::missing_field(f.name));
        ++index;
    }
    return {};
}

namespace {

// Reads a text and maps it with `parse`; a value that is not text fails.
template <typename T, typename Parse>
Result read_word(cbor::Reader& r, T& out, Parse parse) {
    // Unlike read_enum, this has no failure of its own for an unknown word: whatever `parse`
    // returns for it is stored.
    auto text = r.read_text_view();
    if (!text) return std::unexpected(text.error());
    out = parse(*text);
    return {};
}

/// `bytes` as text, each invalid UTF-8 sequence shown as U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte's high bits give the sequence length. 0x41 gives 1, 0xC3 gives 2 (0xC3 >>
        // 5 is 6), 0xE2 gives 3 and 0xF0 gives 4. A continuation byte such as 0x80 fits none of
        // them and gives 0, which marks it invalid as a start.
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // The length is compared with what is left before any following byte is touched. A 0xE2 as
        // the last byte asks for three bytes, fails here, and the loop below does not read past
        // the end.
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8 either.
            std::uint32_t cp = b & (0xFF >> (length + 1));
            // Each continuation byte adds six bits to the payload bits kept from the lead byte.
            // For C3 A9 the lead leaves 0x03, and (0x03 << 6) | 0x29 is 0xE9.
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            // `least` is indexed by sequence length and holds the smallest code point that needs
            // that many bytes. C0 AF decodes to 0x2F, which is below 0x80, so this overlong form
            // is refused.
            valid = cp >= least[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        // Only one byte is passed over, and the next one is tried as a new start. C0 AF therefore
        // gives two replacement marks, while E2 followed by the letter A gives one mark and then
        // the A itself.
        if (!valid) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

// Reads one of the listed words (a text, or a byte string matched byte for byte) into its enumerator, its
// position in `words`; any other word fails the record, naming the words it could have been.
template <typename E, std::size_t N>
Result read_enum(cbor::Reader& r, E& out, const std::array<std::string_view, N>& words, std::string_view what) {
    (void)what;
    std::string_view word;
    auto type = r.peek();
    if (!type) return std::unexpected(type.error());
    // The two item types need different read calls, so the type is looked at before anything is
    // consumed. Both end up as a view in `word`, and the comparison below treats them alike.
    if (*type == cbor::ItemType::Bytes) {
        auto bytes = r.read_bytes_view();
        if (!bytes) return std::unexpected(bytes.error());
        word = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    } else {
        auto text = r.read_text_view();
        if (!text) return std::unexpected(text.error());
        word = *text;
    }
    // The position is cast straight to the enumerator, so `words` must list the names in the order
    // of the enumerator values, starting at zero. Reordering the list changes what is stored
    // without any compile error.
    for (std::size_t i = 0; i < N; ++i) {
        if (word == words[i]) {
            out = static_cast<E>(i);
            return {};
        }
    }
    // The word may come from a byte string and hold any bytes, so it is made valid UTF-8 before it
    // goes into the error text.
    return std::unexpected(cbor::Error{cbor::Error::Kind::InvalidType, unknown_variant(lossy_utf8(word), std::span<const std::string_view>(words))});
}

} // namespace

// A kind is a text, or a map of exactly one entry whose text key is the kind and whose value is null.
template <>
struct ValueReader<DeviceKind> {
    // A text w and a map {w: null} both go through parse_device_kind and give the same result. The
    // map form is checked step by step instead of through read_fields because its key is the data,
    // not a known field name.
    static Result read(cbor::Reader& r, DeviceKind& out) {
        auto type = r.peek();
        if (!type) return std::unexpected(type.error());
        if (*type != cbor::ItemType::Map) return read_word(r, out, parse_device_kind);

        auto map = r.enter_map();
        if (!map) return std::unexpected(map.error());
        auto more = r.has_next(*map);
        if (!more) return std::unexpected(more.error());
        // An empty map names no kind, so it fails with the same error as a map with too many
        // entries.
        if (!*more) return std::unexpected(one_entry_error());
        auto key_type = r.peek();
        if (!key_type) return std::unexpected(key_type.error());
        // The key's type is tested before read_word so that the error can say it was the key that
        // had the wrong type.
        if (*key_type != cbor::ItemType::Text) {
            return std::unexpected(cbor::Error::invalid_type("text key of DeviceKind", cbor::to_string(*key_type)));
        }
        if (auto word = read_word(r, out, parse_device_kind); !word) return word;
        auto value_type = r.peek();
        if (!value_type) return std::unexpected(value_type.error());
        // The peeked type is tested first, so a value of another type is left unread and can be
        // named in the error. take_null then consumes the null.
        if (*value_type != cbor::ItemType::Null || !r.take_null()) {
            return std::unexpected(cbor::Error::invalid_type("null value of DeviceKind", cbor::to_string(*value_type)));
        }
        // Asks for a second entry in order to refuse it. By then `out` already holds the first
        // key's kind, so only the returned result tells whether it counts.
        more = r.has_next(*map);
        if (!more) return std::unexpected(more.error());
        if (*more) return std::unexpected(one_entry_error());
        return {};
    }

private:
    static cbor::Error one_entry_error() {
        return cbor::Error{cbor::Error::Kind::InvalidType, "invalid length of map, expected one entry for DeviceKind"};
    }
};

// All four values are required, so a "corners" map with one missing fails the whole screen shape.
// Leaving out the map itself is fine, because ScreenShape lists it as optional.
template <>
struct ValueReader<ScreenCorners> {
    static Result read(cbor::Reader& r, ScreenCorners& c) {
        return read_fields(r, {required("tl", c.tl), required("tr", c.tr), required("br", c.br), required("bl", c.bl)});
    }
};

template <>
struct ValueReader<ScreenRect> {
    static Result read(cbor::Reader& r, ScreenRect& c) {
        return read_fields(r, {required("x", c.x), required("y", c.y), required("w", c.w), required("h", c.h)});
    }
};

// Reads what write_shape writes. Null stands for absence only where the member is a std::optional;
// "cutouts" is a plain list, so a sender with none leaves the key out, and the list stays as it
// was.
template <>
struct ValueReader<ScreenShape> {
    static Result read(cbor::Reader& r, ScreenShape& s) {
        return read_fields(r, {required("v", s.v), required("aspect", s.aspect), optional("corners", s.corners),
                               optional("cutouts", s.cutouts), optional("cutout_path", s.cutout_path)});
    }
};

// Counterpart of DeviceInfo::to_cbor, which always writes the four required keys. "kind" goes
// through ValueReader<DeviceKind>, so both its text and its map form are accepted here, and a
// malformed "screen" fails the whole device record.
template <>
struct ValueReader<DeviceInfo> {
    static Result read(cbor::Reader& r, DeviceInfo& d) {
        return read_fields(r, {required("name", d.name), required("kind", d.kind), required("os", d.os),
                               required("os_ver", d.os_ver), optional("model", d.model), optional("accent", d.accent),
                               optional("screen", d.screen), optional("install_id", d.install_id)});
    }
};

// "reply" may be missing even though notify::put_actions always writes it; the member then keeps
// its initial value.
template <>
struct ValueReader<NotificationAction> {
    static Result read(cbor::Reader& r, NotificationAction& a) {
        return read_fields(r, {required("id", a.id), required("title", a.title), optional("reply", a.reply)});
    }
};

template <>
struct ValueReader<LiveSegment> {
    static Result read(cbor::Reader& r, LiveSegment& s) {
        return read_fields(r, {required("length", s.length), optional("color", s.color)});
    }
};

template <>
struct ValueReader<LivePoint> {
    static Result read(cbor::Reader& r, LivePoint& p) {
        return read_fields(r, {required("position", p.position), optional("color", p.color)});
    }
};

// Nothing is required here, so even an empty map decodes. notify::put_live leaves out flags that
// are false and lists that are empty, and those members then keep their initial values.
template <>
struct ValueReader<NotificationLive> {
    static Result read(cbor::Reader& r, NotificationLive& l) {
        return read_fields(r, {optional("v", l.v), optional("progress", l.progress), optional("max", l.max),
                               optional("indeterminate", l.indeterminate), optional("chip", l.chip),
                               optional("segments", l.segments), optional("points", l.points),
                               optional("chronometer", l.chronometer), optional("countdown", l.countdown)});
    }
};

// A message needs a text and a time. "self_sent" is written only when true, so its absence is the
// usual case and not an error.
template <>
struct ValueReader<NotificationChatMessage> {
    static Result read(cbor::Reader& r, NotificationChatMessage& m) {
        return read_fields(r, {optional("sender", m.sender), required("text", m.text), required("time", m.time),
                               optional("self_sent", m.self_sent), optional("avatar", m.avatar)});
    }
};

template <>
struct ValueReader<NotificationConversation> {
    static Result read(cbor::Reader& r, NotificationConversation& c) {
        return read_fields(r, {optional("v", c.v), required("title", c.title), optional("group", c.group),
                               optional("avatar", c.avatar), optional("messages", c.messages)});
    }
};

// Counterpart of notify::pc_notification_body. The four required keys are ones it always writes;
// it always writes "actions" and "silent" too, but a body without them still decodes. A fault
// inside a nested part, such as one action without an "id", fails the whole notification.
template <>
struct ValueReader<Notification> {
    static Result read(cbor::Reader& r, Notification& n) {
        return read_fields(r, {required("key", n.key), required("app", n.app), required("app_name", n.app_name),
                               optional("title", n.title), optional("text", n.text), optional("sub", n.sub),
                               required("when", n.when), optional("actions", n.actions), optional("silent", n.silent),
                               optional("ongoing", n.ongoing), optional("icon", n.icon), optional("image", n.image),
                               optional("live", n.live), optional("conversation", n.conversation)});
    }
};

template <>
struct ValueReader<OfferedFile> {
    static Result read(cbor::Reader& r, OfferedFile& f) {
        return read_fields(r, {required("name", f.name), required("size", f.size), optional("folder", f.folder),
                               optional("blake3", f.blake3)});
    }
};

template <>
struct ValueReader<RecordingMarker> {
    static Result read(cbor::Reader& r, RecordingMarker& m) {
        return read_fields(r, {required("at_ms", m.at_ms), optional("label", m.label)});
    }
};

// "files" must be present but may be an empty array, as no minimum is checked. Each entry is read
// by ValueReader<OfferedFile>, and one bad entry fails the offer.
template <>
struct ValueReader<FilesOffer> {
    static Result read(cbor::Reader& r, FilesOffer& o) {
        return read_fields(r, {required("id", o.id), required("files", o.files), optional("markers", o.markers),
                               optional("recording", o.recording), optional("open_on_arrival", o.open_on_arrival)});
    }
};

template <>
struct ValueReader<StorageRenameRequest> {
    static Result read(cbor::Reader& r, StorageRenameRequest& s) {
        return read_fields(r, {required("from", s.from), required("to", s.to)});
    }
};

template <>
struct ValueReader<ClipImageHeader> {
    static Result read(cbor::Reader& r, ClipImageHeader& h) {
        return read_fields(r, {required("mime", h.mime), required("size", h.size)});
    }
};

template <>
struct ValueReader<TaskNotify> {
    static Result read(cbor::Reader& r, TaskNotify& t) {
        return read_fields(r, {required("id", t.id), required("title", t.title), required("active", t.active),
                               required("elapsed_ms", t.elapsed_ms), optional("exit_code", t.exit_code)});
    }
};

template <>
struct ValueReader<PcAudioOutput> {
    static Result read(cbor::Reader& r, PcAudioOutput& o) {
        return read_fields(r, {required("id", o.id), required("name", o.name), optional("is_default", o.is_default)});
    }
};

template <>
struct ValueReader<PcAudioState> {
    static Result read(cbor::Reader& r, PcAudioState& s) {
        // A peer may leave out any key: each takes the default state's value.
        return read_fields(r, {optional("output_devices", s.output_devices), optional("playing", s.playing),
                               optional("muted", s.muted), optional("mic_muted", s.mic_muted),
                               optional("volume", s.volume)});
    }
};

template <>
struct ValueReader<StorageWriteOffer> {
    static Result read(cbor::Reader& r, StorageWriteOffer& o) {
        return read_fields(r, {required("id", o.id), required("path", o.path), required("size", o.size),
                               optional("modified", o.modified)});
    }
};

template <>
struct ValueReader<DialRequest> {
    static Result read(cbor::Reader& r, DialRequest& d) {
        return read_fields(r, {required("number", d.number), optional("sim", d.sim)});
    }
};

template <>
struct ValueReader<SimInfo> {
    static Result read(cbor::Reader& r, SimInfo& s) {
        return read_fields(r, {required("id", s.id), optional("label", s.label)});
    }
};

// The wire key is "default", a reserved word in C++, so the member behind it is named default_sim.
template <>
struct ValueReader<SimList> {
    static Result read(cbor::Reader& r, SimList& s) {
        return read_fields(r, {optional("sims", s.sims), optional("default", s.default_sim)});
    }
};

// Both keys are optional and neither excludes the other, so a request with both, or with none,
// decodes. Telling these cases apart is left to the caller.
template <>
struct ValueReader<PhotoRequest> {
    static Result read(cbor::Reader& r, PhotoRequest& p) {
        return read_fields(r, {optional("id", p.id), optional("ids", p.ids)});
    }
};

template <>
struct ValueReader<UpdateHint> {
    static Result read(cbor::Reader& r, UpdateHint& h) {
        return read_fields(r, {required("channel", h.channel), required("version", h.version)});
    }
};

template <>
struct ValueReader<MediaSession> {
    static Result read(cbor::Reader& r, MediaSession& m) {
        return read_fields(r, {required("id", m.id), required("app", m.app), optional("title", m.title),
                               optional("artist", m.artist), optional("album", m.album),
                               optional("actions", m.actions), optional("duration", m.duration),
                               optional("position", m.position), optional("art_key", m.art_key),
                               optional("art", m.art), optional("playing", m.playing)});
    }
};

template <>
struct ValueReader<MediaWatchFile> {
    static Result read(cbor::Reader& r, MediaWatchFile& f) {
        return read_fields(r, {required("name", f.name), required("size", f.size)});
    }
};

/// The "media.state" body: one required list.
struct MediaStateBody {
    std::vector<MediaSession> players;
};

// The list is required but may be empty, which keeps "no players" apart from a body that lacks the
// key: the first decodes, the second fails.
template <>
struct ValueReader<MediaStateBody> {
    static Result read(cbor::Reader& r, MediaStateBody& b) { return read_fields(r, {required("players", b.players)}); }
};

// "position" is optional whatever the action is. Whether the two fit together is not checked here.
template <>
struct ValueReader<MediaCommand> {
    static Result read(cbor::Reader& r, MediaCommand& c) {
        return read_fields(r, {required("player", c.player), required("action", c.action),
                               optional("position", c.position)});
    }
};

template <>
struct ValueReader<MediaWatchRequest> {
    static Result read(cbor::Reader& r, MediaWatchRequest& m) {
        return read_fields(r, {required("player", m.player), optional("title", m.title), optional("file", m.file)});
    }
};

template <>
struct ValueReader<PhoneStatus> {
    static Result read(cbor::Reader& r, PhoneStatus& s) {
        return read_fields(r, {required("level", s.level), required("charging", s.charging),
                               optional("plugged", s.plugged), optional("full_in", s.full_in),
                               optional("cell_bars", s.cell_bars), optional("cell_type", s.cell_type),
                               optional("wifi_bars", s.wifi_bars)});
    }
};

template <>
struct ValueReader<CallControls> {
    static Result read(cbor::Reader& r, CallControls& c) {
        return read_fields(r, {optional("muted", c.muted), optional("speaker", c.speaker), optional("held", c.held),
                               optional("can_hold", c.can_hold)});
    }
};

template <>
struct ValueReader<CallState> {
    // The flags read as plain booleans, so a null "incoming" or "missed" is malformed while a null text, photo,
    // start or controls map reads as absent.
    static Result read(cbor::Reader& r, CallState& c) {
        return read_fields(r, {required("id", c.id), required("state", c.state), optional("incoming", c.incoming),
                               optional("number", c.number), optional("name", c.name), optional("photo", c.photo),
                               optional("missed", c.missed), optional("since", c.since),
                               optional("controls", c.controls)});
    }
};

template <>
struct ValueReader<SmsAttachment> {
    static Result read(cbor::Reader& r, SmsAttachment& a) {
        return read_fields(r, {required("mime", a.mime), required("data", a.data)});
    }
};

// Only the recipient key is required. A message with neither body nor attachments decodes, so a
// caller that needs content must check for it.
template <>
struct ValueReader<SmsSend> {
    static Result read(cbor::Reader& r, SmsSend& s) {
        return read_fields(r, {required("to", s.to), optional("body", s.body), optional("attachments", s.attachments)});
    }
};

template <>
struct ValueReader<PcWakeInfo> {
    static Result read(cbor::Reader& r, PcWakeInfo& w) {
        return read_fields(r, {optional("macs", w.macs), optional("broadcasts", w.broadcasts)});
    }
};

// Every key except "flashlight" is required, so this is read as a full picture of the toggles and
// not as a partial change: one missing key fails the body.
template <>
struct ValueReader<PhoneToggles> {
    static Result read(cbor::Reader& r, PhoneToggles& t) {
        return read_fields(r, {required("dnd", t.dnd), required("ringer", t.ringer),
                               optional("flashlight", t.flashlight), required("volume", t.volume),
                               required("brightness", t.brightness), required("wifi", t.wifi),
                               required("bluetooth", t.bluetooth)});
    }
};

template <>
struct ValueReader<WebcamStart> {
    static Result read(cbor::Reader& r, WebcamStart& w) {
        return read_fields(r, {optional("camera", w.camera), required("width", w.width), required("height", w.height),
                               required("fps", w.fps), required("bitrate", w.bitrate)});
    }
};

template <>
struct ValueReader<MirrorStart> {
    static Result read(cbor::Reader& r, MirrorStart& m) {
        // The picture's bounds are what the sharer encodes for: without them there is nothing to start.
        return read_fields(r, {required("max_size", m.max_size), required("fps", m.fps),
                               required("bitrate", m.bitrate), optional("session", m.session), optional("app", m.app),
                               optional("watch", m.watch), optional("audio", m.audio),
                               optional("stay_awake", m.stay_awake), optional("screen_off", m.screen_off),
                               optional("sound_only", m.sound_only)});
    }
};

template <>
struct ValueReader<ElevatedUsbRequest> {
    static Result read(cbor::Reader& r, ElevatedUsbRequest& e) {
        return read_fields(r, {required("apk", e.apk), required("token", e.token), optional("grants", e.grants)});
    }
};

// --- tagged input events ------------------------------------------------------------------

constexpr std::array<std::string_view, 7> remote_types{"move", "button", "scroll", "text", "key", "slide", "laser"};
// A word's position is the case number in the matching ValueReader's switch, and the last word is
// handled by `default`. A word added at the end without a case of its own would be read as a
// gamepad event here, or as a laser event in remote_types.
constexpr std::array<std::string_view, 5> mirror_types{"touch", "scroll", "key", "text", "gamepad"};

// Finds the "type" word of a tagged map without consuming `r`; a repeated "type" fails.
template <std::size_t N>
std::expected<std::size_t, cbor::Error> find_tag(cbor::Reader r, const std::array<std::string_view, N>& types,
                                                 std::string_view what, bool by_position = false) {
    // N stands for "not found yet". It does not reach the caller, because "type" is required below
    // and read_tag either sets a valid position or fails.
    std::size_t tag = N;
    auto read_tag = [&](cbor::Reader& in) -> Result {
        // Numbers count as tags only where the caller asks for it, which the remote reader does
        // and the mirror reader does not. With the seven remote types, 2 means scroll and 7 is out
        // of range. A failed peek falls through to the text read.
        if (auto peeked = in.peek(); by_position && peeked && *peeked == cbor::ItemType::Unsigned) {
            auto index = in.read_uint();
            if (!index) return std::unexpected(index.error());
            if (*index >= N) {
                return std::unexpected(cbor::Error{cbor::Error::Kind::InvalidType,
                                                   "variant index " + std::to_string(*index) + " of " +
                                                       std::string(what) + " is out of range"});
            }
            tag = static_cast<std::size_t>(*index);
            return {};
        }
        auto text = in.read_text_view();
        if (!text) return std::unexpected(text.error());
        for (std::size_t i = 0; i < N; ++i) {
            if (*text == types[i]) {
                tag = i;
                return {};
            }
        }
        return std::unexpected(cbor::Error{cbor::Error::Kind::InvalidType,
                                           "unknown variant `" + std::string(*text) + "` of " + std::string(what)});
    };
    // `r` is a copy, so this pass goes through the whole map, skipping all but "type", while the
    // caller's reader still stands before the map. That is why "type" may come anywhere, even
    // after the fields whose meaning depends on it. The copied pass also means that damage
    // anywhere in the map is reported from here.
    if (auto ok = read_fields(r, {custom("type", true, read_tag)}); !ok) return std::unexpected(ok.error());
    return tag;
}

// Used in the second pass, where the tag is already known. It steps over the value whatever its
// form, so a tag given as a number passes as well as one given by name.
struct IgnoreTag {
    Result operator()(cbor::Reader& r) const { return r.skip(); }
};

// A remote's enumerated value: its name, or its position in `words` as an unsigned integer (phones that write
// compact forms send the position).
template <typename E, std::size_t N>
Result read_remote_enum(cbor::Reader& r, E& out, const std::array<std::string_view, N>& words, std::string_view what) {
    auto type = r.peek();
    if (!type) return std::unexpected(type.error());
    // Everything but an unsigned integer goes to read_enum, which takes texts and byte strings.
    // With remote_buttons, the word "middle" and the number 2 give the same value, while 3 is out
    // of range.
    if (*type != cbor::ItemType::Unsigned) return read_enum(r, out, words, what);
    auto index = r.read_uint();
    if (!index) return std::unexpected(index.error());
    // Checked before the cast, as static_cast would turn any number into an enumeration value,
    // even one without a name.
    if (*index >= N) {
        return std::unexpected(cbor::Error{cbor::Error::Kind::InvalidType,
                                           "variant index " + std::to_string(*index) + " of " + std::string(what) +
                                               " is out of range"});
    }
    out = static_cast<E>(*index);
    return {};
}

// For this list and the two below, the order is part of the wire format, as compact senders write
// the position. It must also match the enumerator values that the position is cast to.
constexpr std::array<std::string_view, 3> remote_buttons{"left", "right", "middle"};
constexpr std::array<std::string_view, 3> remote_button_actions{"down", "up", "click"};
constexpr std::array<std::string_view, 5> slide_actions{"next", "previous", "start", "stop", "black"};

// With this specialisation read_value can read a modifier wherever one is a target, in either
// form: "shift" and 2 are the same. The order of the list carries the same meaning as in the
// button lists.
template <>
struct ValueReader<RemoteInput::Modifier> {
    static Result read(cbor::Reader& r, RemoteInput::Modifier& m) {
        return read_remote_enum(r, m, std::array<std::string_view, 4>{"ctrl", "alt", "shift", "win"}, "modifier");
    }
};

/// [kind, fields...]: the compact form, fields in their declared order; trailing optional fields may be left out.
Result read_remote_array(cbor::Reader& r, RemoteInput& out) {
    auto array = r.enter_array();
    if (!array) return std::unexpected(array.error());
    auto more = r.has_next(*array);
    if (!more) return std::unexpected(more.error());
    // An empty array lacks even its kind, which the map form calls "type", so the error uses that
    // name.
    if (!*more) return std::unexpected(cbor::Error::missing_field("type"));
    std::size_t kind = 0;
    // The kind is read into a plain size_t, so the enum helper simply stores the position. Both
    // [0, 1, 2] and ["move", 1, 2] give kind 0.
    if (auto ok = read_remote_enum(r, kind, remote_types, "remote input"); !ok) return ok;
    // Each element, in order: whether it is required, and how it is read.
    using Element = std::pair<bool, std::function<Result(cbor::Reader&)>>;
    std::vector<Element> elements;
    // The inner lambda refers to the field itself, inside out.event, and not to a copy. Each case
    // therefore sets the event's alternative first and takes references after that; assigning
    // out.event again before the loop below has finished would leave them dangling.
    const auto value = [](auto& target) { return [&target](cbor::Reader& in) { return read_value(in, target); }; };
    switch (kind) {
    case 0: {
        out.event = RemoteInput::Move{};
        auto& m = std::get<RemoteInput::Move>(out.event);
        elements = {{true, value(m.dx)}, {true, value(m.dy)}};
        break;
    }
    case 1: {
        out.event = RemoteInput::Press{};
        auto& p = std::get<RemoteInput::Press>(out.event);
        elements = {{true, [&p](cbor::Reader& in) { return read_remote_enum(in, p.button, remote_buttons, "button"); }},
                    {true, [&p](cbor::Reader& in) {
                         return read_remote_enum(in, p.action, remote_button_actions, "button action");
                     }}};
        break;
    }
    case 2: {
        out.event = RemoteInput::Scroll{};
        auto& sc = std::get<RemoteInput::Scroll>(out.event);
        elements = {{true, value(sc.dx)}, {true, value(sc.dy)}};
        break;
    }
    case 3: {
        out.event = RemoteInput::Text{};
        auto& t = std::get<RemoteInput::Text>(out.event);
        elements = {{true, value(t.text)}};
        break;
    }
    // "mods" is the one element here that may be left out: [4, k] is complete and leaves the
    // modifiers as they were initialised.
    case 4: {
        out.event = RemoteInput::Key{};
        auto& k = std::get<RemoteInput::Key>(out.event);
        elements = {{true, value(k.key)}, {false, value(k.mods)}};
        break;
    }
    case 5: {
        out.event = RemoteInput::Slide{};
        auto& sl = std::get<RemoteInput::Slide>(out.event);
        elements = {{true, [&sl](cbor::Reader& in) { return read_remote_enum(in, sl.action, slide_actions, "slide action"); }}};
        break;
    }
    // read_remote_enum lets through only 0 to 6, so this is kind 6, the laser. [6, true] is
    // enough, as both coordinates may be left out.
    default: {
        out.event = RemoteInput::Laser{};
        auto& l = std::get<RemoteInput::Laser>(out.event);
        elements = {{true, value(l.on)}, {false, value(l.x)}, {false, value(l.y)}};
        break;
    }
    }
    // Used only to name a missing element in errors. Rows follow `kind` and columns follow the
    // order of `elements`, so a change to a case above needs the same change here; empty strings
    // fill the rows with fewer than three fields.
    static constexpr std::array<std::array<std::string_view, 3>, 7> names{{{"dx", "dy", ""},
                                                                          {"button", "action", ""},
                                                                          {"dx", "dy", ""},
                                                                          {"text", "", ""},
                                                                          {"key", "mods", ""},
                                                                          {"action", "", ""},
                                                                          {"on", "x", "y"}}};
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto next = r.has_next(*array);
        if (!next) return std::unexpected(next.error());
        // The array ended early. [0, 1.5] stops at the second element, which is required, and
        // reports "dy" as missing. If the element is optional the event is complete, which holds
        // only as long as no required element follows an optional one.
        if (!*next) {
            if (elements[i].first) return std::unexpected(cbor::Error::missing_field(names[kind][i]));
            return {};
        }
        if (auto ok = elements[i].second(r); !ok) return ok;
    }
    // All elements have been read, so the array must end here. [0, 1, 2, 3] fails, whereas the map
    // form skips keys it does not know: elements have no names, so an extra one cannot be
    // recognised as harmless.
    auto rest = r.has_next(*array);
    if (!rest) return std::unexpected(rest.error());
    if (*rest) {
        return std::unexpected(cbor::Error{cbor::Error::Kind::InvalidType,
                                           "remote input array longer than its kind's fields"});
    }
    return {};
}

template <>
struct ValueReader<RemoteInput> {
    static Result read(cbor::Reader& r, RemoteInput& out) {
        // A failed peek is not reported here. find_tag then meets the same input and returns the
        // error.
        auto peeked = r.peek();
        if (peeked && *peeked == cbor::ItemType::Array) return read_remote_array(r, out);
        // The last argument allows the tag as a number, so a map with "type": 0 and one with
        // "type": "move" take the same path.
        auto tag = find_tag(r, remote_types, "remote input", true);
        if (!tag) return std::unexpected(tag.error());
        IgnoreTag type;
        switch (*tag) {
        case 0: {
            // The event is read into a local and stored before `ok` is looked at, so after a
            // failure `out` may hold a partly read event. Callers must go by the result;
            // decode_body drops the record and returns only the error. The other cases do the
            // same.
            RemoteInput::Move m;
            auto ok = read_fields(r, {custom("type", true, type), required("dx", m.dx), required("dy", m.dy)});
            out.event = m;
            return ok;
        }
        case 1: {
            RemoteInput::Press p;
            // These lambdas are named locals because `custom` keeps the address of the callable,
            // which read_fields follows later. They write into `p`, so they must run before it is
            // copied into out.event.
            auto button = [&](cbor::Reader& in) { return read_remote_enum(in, p.button, remote_buttons, "button"); };
            auto action = [&](cbor::Reader& in) {
                return read_remote_enum(in, p.action, remote_button_actions, "button action");
            };
            auto ok = read_fields(r, {custom("type", true, type), custom("button", true, button), custom("action", true, action)});
            out.event = p;
            return ok;
        }
        case 2: {
            RemoteInput::Scroll s;
            auto ok = read_fields(r, {custom("type", true, type), required("dx", s.dx), required("dy", s.dy)});
            out.event = s;
            return ok;
        }
        case 3: {
            RemoteInput::Text t;
            auto ok = read_fields(r, {custom("type", true, type), required("text", t.text)});
            out.event = std::move(t);
            return ok;
        }
        case 4: {
            RemoteInput::Key k;
            // Only "mods" is optional, just as in the array form, so both forms accept and refuse
            // the same sets of fields.
            auto ok = read_fields(r, {custom("type", true, type), required("key", k.key), optional("mods", k.mods)});
            out.event = std::move(k);
            return ok;
        }
        case 5: {
            RemoteInput::Slide s;
            auto action = [&](cbor::Reader& in) { return read_remote_enum(in, s.action, slide_actions, "slide action"); };
            auto ok = read_fields(r, {custom("type", true, type), custom("action", true, action)});
            out.event = s;
            return ok;
        }
        // find_tag returns 0 to 6 here, so `default` stands for 6, the laser. Only "on" is
        // required; missing coordinates keep the values the local started with.
        default: {
            RemoteInput::Laser l;
            auto ok = read_fields(r, {custom("type", true, type), required("on", l.on), optional("x", l.x),
                                      optional("y", l.y)});
            out.event = l;
            return ok;
        }
        }
    }
};

template <>
struct ValueReader<MirrorInput> {
    static Result read(cbor::Reader& r, MirrorInput& out) {
        // Without the position argument a numeric "type" is refused, and there is no array form
        // either: mirror input is always a map whose tag is a word.
        auto tag = find_tag(r, mirror_types, "mirror input");
        if (!tag) return std::unexpected(tag.error());
        IgnoreTag type;
        switch (*tag) {
        case 0: {
            MirrorInput::Touch t;
            auto action = [&](cbor::Reader& in) {
                // The array's order gives the stored value, so "down" is 0, "move" is 1 and "up"
                // is 2. This uses read_enum, not read_remote_enum, so a number is not accepted as
                // an action.
                return read_enum(in, t.action, std::array<std::string_view, 3>{"down", "move", "up"}, "touch action");
            };
            auto ok = read_fields(r, {custom("type", true, type), custom("action", true, action), required("x", t.x),
                                      required("y", t.y)});
            out.event = t;
            return ok;
        }
        case 1: {
            // Unlike a remote's scroll, this carries a place, "x" and "y", besides the amounts,
            // and all four are required.
            MirrorInput::Scroll s;
            auto ok = read_fields(r, {custom("type", true, type), required("x", s.x), required("y", s.y),
                                      required("dx", s.dx), required("dy", s.dy)});
            out.event = s;
            return ok;
        }
        case 2: {
            MirrorInput::Key k;
            auto ok = read_fields(r, {custom("type", true, type), required("key", k.key)});
            out.event = std::move(k);
            return ok;
        }
        case 3: {
            MirrorInput::Text t;
            auto ok = read_fields(r, {custom("type", true, type), required("text", t.text)});
            out.event = std::move(t);
            return ok;
        }
        // Stands for tag 4, the only one left after the cases above. Every button and axis value
        // is required, so an event carries the complete state and a sender cannot send just what
        // changed.
        default: {
            MirrorInput::Gamepad g;
            auto ok = read_fields(r, {custom("type", true, type), required("buttons", g.buttons), required("lx", g.lx),
                                      required("ly", g.ly), required("rx", g.rx), required("ry", g.ry),
                                      required("lt", g.lt), required("rt", g.rt)});
            out.event = g;
            return ok;
        }
        }
    }
};

} // namespace detail

using detail::decode_body;
using detail::read_value;

// Fails by itself only when the item cannot be read as text. What an unknown word becomes is
// decided by parse_power_level.
Decoded<PowerLevel> decode_power_level(cbor::Reader& r) {
    auto text = r.read_text_view();
    if (!text) return std::unexpected(text.error());
    return parse_power_level(*text);
}

// The value carries no tag, so its CBOR type alone picks the form: a bool, a number or a text. It
// reads from the caller's reader and consumes one item on success.
Decoded<PhoneToggleValue> decode_toggle_value(cbor::Reader& r) {
    const cbor::Error no_form{cbor::Error::Kind::InvalidType, "value fits no form of PhoneToggleValue"};
    auto type = r.peek();
    if (!type) return std::unexpected(type.error());
    switch (*type) {
    case cbor::ItemType::Bool: {
        auto v = r.read_bool();
        if (!v) return std::unexpected(v.error());
        return PhoneToggleValue{*v};
    }
    case cbor::ItemType::Unsigned: {
        auto v = r.read_uint();
        if (!v) return std::unexpected(v.error());
        // The number form is held in eight bits, so 255 is accepted and 256 is refused instead of
        // being cut down to 0.
        if (*v > 0xFF) return std::unexpected(no_form);
        return PhoneToggleValue{static_cast<std::uint8_t>(*v)};
    }
    case cbor::ItemType::Text: {
        auto v = r.read_text();
        if (!v) return std::unexpected(v.error());
        return PhoneToggleValue{std::move(*v)};
    }
    // Other item types, null among them, fail without being consumed.
    default: return std::unexpected(no_form);
    }
}

// For a device record inside a larger message: it reads from the caller's reader, which can go on
// with what follows. The overload taking a Body starts a reader of its own.
Decoded<DeviceInfo> decode_device_info(cbor::Reader& r) {
    DeviceInfo out;
    if (auto ok = read_value(r, out); !ok) return std::unexpected(ok.error());
    return out;
}

Decoded<DeviceInfo> decode_device_info(Body body) { return decode_body<DeviceInfo>(body); }

// Like the device version, this works on the caller's reader, so a notification can be read as one
// item among others.
Decoded<Notification> decode_notification(cbor::Reader& r) {
    Notification out;
    if (auto ok = read_value(r, out); !ok) return std::unexpected(ok.error());
    return out;
}

Decoded<Notification> decode_notification(Body body) { return decode_body<Notification>(body); }

// The functions from here on mostly just choose the record type. Which keys are required and which
// may be missing is decided in that type's ValueReader, so a change to a message belongs there.
Decoded<FilesOffer> decode_files_offer(Body body) { return decode_body<FilesOffer>(body); }
Decoded<StorageRenameRequest> decode_storage_rename(Body body) { return decode_body<StorageRenameRequest>(body); }
Decoded<ClipImageHeader> decode_clip_image_header(Body body) { return decode_body<ClipImageHeader>(body); }
Decoded<TaskNotify> decode_task_notify(Body body) { return decode_body<TaskNotify>(body); }
Decoded<PcAudioState> decode_pc_audio_state(Body body) { return decode_body<PcAudioState>(body); }
Decoded<StorageWriteOffer> decode_storage_write_offer(Body body) { return decode_body<StorageWriteOffer>(body); }
Decoded<DialRequest> decode_dial_request(Body body) { return decode_body<DialRequest>(body); }
Decoded<SimList> decode_sim_list(Body body) { return decode_body<SimList>(body); }
Decoded<PhotoRequest> decode_photo_request(Body body) { return decode_body<PhotoRequest>(body); }
Decoded<UpdateHint> decode_update_hint(Body body) { return decode_body<UpdateHint>(body); }
Decoded<MediaSession> decode_media_session(Body body) { return decode_body<MediaSession>(body); }
Decoded<MediaWatchRequest> decode_media_watch(Body body) { return decode_body<MediaWatchRequest>(body); }
// MediaStateBody exists only to read the surrounding map. The list is moved out of it, so the
// caller gets the sessions alone, and an empty list is a valid result.
Decoded<std::vector<MediaSession>> decode_media_state(Body body) {
    auto decoded = decode_body<detail::MediaStateBody>(body);
    if (!decoded) return std::unexpected(decoded.error());
    return std::move(decoded->players);
}
Decoded<MediaCommand> decode_media_command(Body body) { return decode_body<MediaCommand>(body); }
Decoded<PhoneStatus> decode_phone_status(Body body) { return decode_body<PhoneStatus>(body); }
Decoded<CallState> decode_call_state(Body body) { return decode_body<CallState>(body); }
Decoded<SmsSend> decode_sms_send(Body body) { return decode_body<SmsSend>(body); }
Decoded<PcWakeInfo> decode_wake_info(Body body) { return decode_body<PcWakeInfo>(body); }
// Accepts both the map and the compact array form. Only the structure is checked, not whether the
// values make sense; datagram::decode_input calls is_valid on the result for that reason.
Decoded<RemoteInput> decode_remote_input(Body body) { return decode_body<RemoteInput>(body); }
Decoded<MirrorInput> decode_mirror_input(Body body) { return decode_body<MirrorInput>(body); }
Decoded<PhoneToggles> decode_phone_toggles(Body body) { return decode_body<PhoneToggles>(body); }
Decoded<WebcamStart> decode_webcam_start(Body body) { return decode_body<WebcamStart>(body); }
Decoded<MirrorStart> decode_mirror_start(Body body) { return decode_body<MirrorStart>(body); }
Decoded<ElevatedUsbRequest> decode_elevated_usb(Body body) { return decode_body<ElevatedUsbRequest>(body); }

} // namespace vellumtide::protocol::messages
