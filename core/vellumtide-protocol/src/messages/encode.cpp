/*
 * Turns message structs into CBOR bodies. Each encode_body overload hands its struct and a lambda
 * to body, which gives the lambda a MapBuilder; the lambda calls put once per field, and put
 * passes the value to write_value. That picks the CBOR form from the C++ type at compile time and
 * goes through ValueWriter for nested structs, which become maps inside the outer one.
 * PhoneToggleValue is the exception: it is written as a bare value with no map around it. No
 * encoder checks its input, so limits and ranges have to be enforced before a struct gets here.
 */
#include "vellumtide/protocol/messages/encode.hpp"

#include "vellumtide/protocol/messages/body_writer.hpp"
#include "vellumtide/protocol/messages/media_bodies.hpp"

#include <type_traits>
#include <variant>

namespace vellumtide::protocol::messages {

namespace {

// Declared without a body so that write_value can name it before the specializations exist. A
// field type with neither a branch in write_value nor a specialization therefore stops the build
// instead of being encoded wrongly.
template <typename T>
struct ValueWriter;

// These traits let write_value and put branch on the shape of a type at compile time, because
// std::is_same_v can only test for one exact type.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// Maps a C++ type to its CBOR form. The order of the branches matters: bool and byte vectors also
// satisfy later, more general tests, so they must be caught first.
template <typename T>
void write_value(cbor::Writer& w, const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        w.text(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        // Must stay above the unsigned branch: bool counts as an unsigned integral type, so true
        // would otherwise go out as the number 1.
        w.boolean(v);
    } else if constexpr (std::is_same_v<T, float>) {
        // Widening float to double is exact, so the value itself does not change.
        w.float64(v);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        // Must stay above the IsVector branch, which would write the same bytes as an array of
        // separate integers.
        w.bytes(v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        w.uint(v);
    } else if constexpr (std::is_integral_v<T>) {
        w.integer(v);
    } else if constexpr (IsVector<T>::value) {
        // The array header carries the element count, so exactly that many items must follow it.
        // An empty vector still writes a header with count 0.
        w.array(v.size());
        for (const auto& item : v) write_value(w, item);
    } else {
        // Reached by nested structs such as OfferedFile or SimInfo, and by variants of them inside
        // vectors through the recursion above.
        ValueWriter<T>::write(w, v);
    }
}

// Appends (key, value); an absent optional is left out.
template <typename T>
void put(cbor::MapBuilder& m, std::string_view key, const T& v) {
    // Only an unset optional loses its key. An empty string, an empty vector, false and 0 are
    // still written, so a reader can tell "not given" from "given but empty".
    if constexpr (IsOptional<T>::value) {
        // The entry is opened only after the optional is known to hold a value; opening it earlier
        // would leave a key with nothing behind it.
        if (v) write_value(m.entry(key), *v);
    } else {
        write_value(m.entry(key), v);
    }
}

// Encodes a nested struct as a complete map in a builder of its own, then copies the finished
// bytes into the parent writer as one value. The parent sees a single item, whether it sits under
// a key or inside an array.
template <typename T, typename Fill>
void write_map(cbor::Writer& w, const T& v, Fill fill) {
    cbor::MapBuilder m;
    fill(m, v);
    w.raw(m.finish());
}

// Each specialization must stand above the first encode_body that needs it, since C++ does not
// allow one to be declared after its template has already been instantiated for that type.
template <>
struct ValueWriter<OfferedFile> {
    static void write(cbor::Writer& w, const OfferedFile& v) {
        // An offered file without folder or blake3 gives a map that lacks those two keys, because
        // both are optionals.
        write_map(w, v, [](cbor::MapBuilder& m, const OfferedFile& f) {
            put(m, "name", f.name); put(m, "size", f.size); put(m, "folder", f.folder); put(m, "blake3", f.blake3);
        });
    }
};

template <>
struct ValueWriter<RecordingMarker> {
    static void write(cbor::Writer& w, const RecordingMarker& v) {
        write_map(w, v, [](cbor::MapBuilder& m, const RecordingMarker& r) { put(m, "at_ms", r.at_ms); put(m, "label", r.label); });
    }
};

template <>
struct ValueWriter<PcAudioOutput> {
    static void write(cbor::Writer& w, const PcAudioOutput& v) {
        write_map(w, v, [](cbor::MapBuilder& m, const PcAudioOutput& o) {
            put(m, "id", o.id); put(m, "name", o.name); put(m, "is_default", o.is_default);
        });
    }
};

template <>
struct ValueWriter<SimInfo> {
    static void write(cbor::Writer& w, const SimInfo& v) {
        write_map(w, v, [](cbor::MapBuilder& m, const SimInfo& s) { put(m, "id", s.id); put(m, "label", s.label); });
    }
};

template <>
struct ValueWriter<MediaWatchFile> {
    static void write(cbor::Writer& w, const MediaWatchFile& v) {
        write_map(w, v, [](cbor::MapBuilder& m, const MediaWatchFile& f) { put(m, "name", f.name); put(m, "size", f.size); });
    }
};

template <>
struct ValueWriter<SmsAttachment> {
    static void write(cbor::Writer& w, const SmsAttachment& v) {
        write_map(w, v, [](cbor::MapBuilder& m, const SmsAttachment& a) { put(m, "mime", a.mime); put(m, "data", a.data); });
    }
};

// The top-level counterpart of write_map: the finished map is returned as the message body instead
// of being copied into a parent writer.
template <typename T, typename Fill>
Encoded body(const T& v, Fill fill) {
    cbor::MapBuilder m;
    fill(m, v);
    return m.finish();
}

} // namespace

// The string literals here and in the overloads below are the names on the wire. They are
// independent of the C++ member names, so renaming a member is harmless while changing a literal
// breaks the peer.
Encoded encode_body(const FilesOffer& offer) {
    return body(offer, [](cbor::MapBuilder& m, const FilesOffer& o) {
        put(m, "id", o.id);
        put(m, "files", o.files);
        put(m, "markers", o.markers);
        put(m, "recording", o.recording);
        put(m, "open_on_arrival", o.open_on_arrival);
    });
}

Encoded encode_body(const StorageRenameRequest& request) {
    return body(request, [](cbor::MapBuilder& m, const StorageRenameRequest& r) { put(m, "from", r.from); put(m, "to", r.to); });
}

Encoded encode_body(const ClipImageHeader& header) {
    return body(header, [](cbor::MapBuilder& m, const ClipImageHeader& h) { put(m, "mime", h.mime); put(m, "size", h.size); });
}

Encoded encode_body(const TaskNotify& notice) {
    return body(notice, [](cbor::MapBuilder& m, const TaskNotify& t) {
        put(m, "id", t.id);
        put(m, "title", t.title);
        put(m, "active", t.active);
        put(m, "elapsed_ms", t.elapsed_ms);
        // TaskNotify::sanitize clears exit_code on an active task, so this key is then absent.
        put(m, "exit_code", t.exit_code);
    });
}

Encoded encode_body(const PcAudioState& state) {
    return body(state, [](cbor::MapBuilder& m, const PcAudioState& s) {
        put(m, "output_devices", s.output_devices);
        put(m, "playing", s.playing);
        put(m, "muted", s.muted);
        put(m, "mic_muted", s.mic_muted);
        put(m, "volume", s.volume);
    });
}

Encoded encode_body(const StorageWriteOffer& offer) {
    return body(offer, [](cbor::MapBuilder& m, const StorageWriteOffer& o) {
        put(m, "id", o.id);
        put(m, "path", o.path);
        put(m, "size", o.size);
        put(m, "modified", o.modified);
    });
}

Encoded encode_body(const DialRequest& request) {
    return body(request, [](cbor::MapBuilder& m, const DialRequest& d) { put(m, "number", d.number); put(m, "sim", d.sim); });
}

Encoded encode_body(const SimList& list) {
    // The key "default" differs from the member name default_sim, as default is a reserved word in
    // C++.
    return body(list, [](cbor::MapBuilder& m, const SimList& l) { put(m, "sims", l.sims); put(m, "default", l.default_sim); });
}

Encoded encode_body(const PhotoRequest& request) {
    // Both id and ids go out as they are; photo_request_ids merges them and drops repeats on the
    // reading side.
    return body(request, [](cbor::MapBuilder& m, const PhotoRequest& p) { put(m, "id", p.id); put(m, "ids", p.ids); });
}

Encoded encode_body(const UpdateHint& hint) {
    return body(hint, [](cbor::MapBuilder& m, const UpdateHint& h) { put(m, "channel", h.channel); put(m, "version", h.version); });
}

Encoded encode_body(const MediaSession& session) {
    return body(session, [](cbor::MapBuilder& m, const MediaSession& s) {
        put(m, "id", s.id);
        put(m, "app", s.app);
        put(m, "title", s.title);
        put(m, "artist", s.artist);
        put(m, "album", s.album);
        put(m, "actions", s.actions);
        put(m, "duration", s.duration);
        put(m, "position", s.position);
        put(m, "art_key", s.art_key);
        put(m, "art", s.art);
        put(m, "playing", s.playing);
    });
}

Encoded encode_body(const MediaWatchRequest& request) {
    return body(request, [](cbor::MapBuilder& m, const MediaWatchRequest& r) {
        put(m, "player", r.player);
        put(m, "title", r.title);
        // When present, file becomes a nested map with its own name and size.
        put(m, "file", r.file);
    });
}

Encoded encode_body(const MediaCommand& command) {
    return body(command, [](cbor::MapBuilder& m, const MediaCommand& c) {
        put(m, "player", c.player);
        put(m, "action", c.action);
        put(m, "position", c.position);
    });
}

Encoded encode_body(const SmsSend& send) {
    return body(send, [](cbor::MapBuilder& m, const SmsSend& s) {
        put(m, "to", s.to);
        put(m, "body", s.body);
        put(m, "attachments", s.attachments);
    });
}

Encoded encode_body(const PcWakeInfo& info) {
    return body(info, [](cbor::MapBuilder& m, const PcWakeInfo& i) { put(m, "macs", i.macs); put(m, "broadcasts", i.broadcasts); });
}

Encoded encode_body(const PhoneToggles& toggles) {
    return body(toggles, [](cbor::MapBuilder& m, const PhoneToggles& t) {
        put(m, "dnd", t.dnd);
        put(m, "ringer", t.ringer);
        put(m, "flashlight", t.flashlight);
        put(m, "volume", t.volume);
        put(m, "brightness", t.brightness);
        put(m, "wifi", t.wifi);
        put(m, "bluetooth", t.bluetooth);
    });
}

Encoded encode_body(const WebcamStart& start) {
    return body(start, [](cbor::MapBuilder& m, const WebcamStart& s) {
        put(m, "camera", s.camera);
        put(m, "width", s.width);
        put(m, "height", s.height);
        put(m, "fps", s.fps);
        put(m, "bitrate", s.bitrate);
    });
}

Encoded encode_body(const MirrorStart& start) {
    return body(start, [](cbor::MapBuilder& m, const MirrorStart& s) {
        put(m, "max_size", s.max_size);
        put(m, "fps", s.fps);
        put(m, "bitrate", s.bitrate);
        put(m, "session", s.session);
        put(m, "app", s.app);
        put(m, "watch", s.watch);
        put(m, "audio", s.audio);
        put(m, "stay_awake", s.stay_awake);
        put(m, "screen_off", s.screen_off);
        put(m, "sound_only", s.sound_only);
    });
}

Encoded encode_body(const ElevatedUsbRequest& request) {
    return body(request, [](cbor::MapBuilder& m, const ElevatedUsbRequest& e) {
        put(m, "apk", e.apk);
        put(m, "token", e.token);
        put(m, "grants", e.grants);
    });
}

Encoded encode_body(const PhoneToggleValue& value) {
    cbor::Writer w;
    // The variant's active alternative decides the CBOR type: true becomes a boolean, the
    // std::uint8_t 40 an unsigned integer and "ring" a text string. The name of the toggle is not
    // part of this body.
    std::visit([&w](const auto& v) { write_value(w, v); }, value);
    return w.take();
}

} // namespace vellumtide::protocol::messages
