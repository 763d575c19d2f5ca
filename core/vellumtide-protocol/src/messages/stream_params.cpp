/*
 * Turns CBOR maps into stream parameter structs, writes video parameters and mirror input as CBOR,
 * and judges whether webcam, mirror and elevated USB requests are acceptable. Each decoder runs
 * the shared map walker with a callback that matches keys to field indexes, then checks that the
 * required indexes were seen. Decoding covers structure and types only; value ranges live in
 * separate predicates that the decoders do not call. The predicates for paths and commands accept
 * a few exact forms and refuse everything else.
 */
#include "vellumtide/protocol/messages/stream_params.hpp"

#include "messages/cbor_read.hpp"
#include "vellumtide/protocol/messages/text.hpp"

#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace vellumtide::protocol {

namespace utf8 = platform::encoding::utf8;
using messages::detail::read_unsigned;

namespace {

// Walks the entries of a map: `on_field(key)` returns the field's index (below 64) and reads its
// value, or returns -1 to have the value skipped. Repeated known keys fail with `DuplicateField`.
template <typename OnField>
std::expected<cbor::Fields, cbor::Error> read_map(cbor::Reader& r, OnField on_field) {
    // Filled by the callback through the reference passed to it, and returned so that the caller
    // can test for required fields once the map has ended.
    cbor::Fields seen;
    auto map = r.enter_map();
    if (!map) {
        return std::unexpected(map.error());
    }
    while (true) {
        auto more = r.has_next(*map);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return seen;
        }
        auto key = r.read_key();
        if (!key) {
            return std::unexpected(key.error());
        }
        // The callback has to consume the whole value when it gives true and nothing of it when it
        // gives false, because the reader goes straight on to the next key.
        auto handled = on_field(*key, seen);
        if (!handled) {
            return std::unexpected(handled.error());
        }
        if (!*handled) {
            // An unknown key is no error. Its value is skipped whole, so the next read starts at a
            // key again.
            if (auto skipped = r.skip(); !skipped) {
                return std::unexpected(skipped.error());
            }
        }
    }
}

// Marks the field and reads its value with `read`; `true` when the key was this field.
template <typename Read>
std::expected<bool, cbor::Error> field(cbor::Fields& seen, unsigned index, std::string_view name, Read read) {
    // Marking comes before reading, so a repeated key fails before its second value can overwrite
    // the first.
    if (auto s = seen.mark(index, name); !s) {
        return std::unexpected(s.error());
    }
    if (auto v = read(); !v) {
        return std::unexpected(v.error());
    }
    return true;
}

// Builds the reader that field() runs for one value: text for a string, otherwise an unsigned
// integer of type T. The lambda holds references to `r` and `out`, so it must run while both are
// alive; field() calls it at once. `out` is written only after a successful read.
template <typename T>
auto into(cbor::Reader& r, T& out, std::string_view name) {
    (void)name;  // errors name the value's type, not the field
    return [&r, &out]() -> std::expected<void, cbor::Error> {
        if constexpr (std::is_same_v<T, std::string>) {
            auto v = r.read_text();
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
        } else {
            auto v = read_unsigned<T>(r);
            if (!v) return std::unexpected(v.error());
            out = *v;
        }
        return {};
    };
}

// Reports the first field in list order that was not marked, so the order of the list decides
// which name the error carries when several are missing. The indexes must be the same ones the
// decoder passes to field().
std::expected<void, cbor::Error> require(const cbor::Fields& seen, std::initializer_list<std::pair<unsigned, std::string_view>> fields) {
    for (const auto& [index, name] : fields) {
        if (!seen.has(index)) {
            return std::unexpected(cbor::Error::missing_field(name));
        }
    }
    return {};
}

// Both letter cases count, so a token may be written in either.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The whole alphabet for paths and command words. Spaces, quotes, '$', ';', '&', '|' and line
// breaks are left out, so none of these shell characters can occur in an accepted word.
bool is_apk_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '=' || c == '_' || c == '~';
}

// Splits at each single space and keeps empty pieces: "a  b" gives "a", "" and "b", and empty text
// gives one empty word. is_allowed_grant() needs those empty words to notice stray spaces. The
// views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> words;
    while (true) {
        const std::size_t at = text.find(' ');
        words.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return words;
        }
        text.remove_prefix(at + 1);
    }
}

} // namespace

// The number given to map() must equal the key and value pairs that follow, four here, so a new
// field has to raise it. The session is written even when it is zero, although decode() also
// accepts a map without one.
std::vector<std::uint8_t> VideoParams::encode() const {
    cbor::Writer w;
    w.map(4).key("codec").text(codec).key("width").uint(width).key("height").uint(height).key("session").uint(session);
    return w.take();
}

// A map without a session still decodes and keeps the struct's default, because require() lists
// only the other three fields. The first read error or repeated key ends the decode, and the
// half-filled struct is dropped.
std::expected<VideoParams, cbor::Error> VideoParams::decode(std::span<const std::uint8_t> bytes) {
    cbor::Reader r(bytes);
    VideoParams p;
    auto seen = read_map(r, [&](std::string_view key, cbor::Fields& s) -> std::expected<bool, cbor::Error> {
        if (key == "codec") return field(s, 0, "codec", into(r, p.codec, "codec"));
        if (key == "width") return field(s, 1, "width", into(r, p.width, "width"));
        if (key == "height") return field(s, 2, "height", into(r, p.height, "height"));
        if (key == "session") return field(s, 3, "session", into(r, p.session, "session"));
        return false;
    });
    if (!seen) return std::unexpected(seen.error());
    if (auto ok = require(*seen, {{0, "codec"}, {1, "width"}, {2, "height"}}); !ok) return std::unexpected(ok.error());
    return p;
}

// All three fields are required. Values are not judged here, so a decoded struct still has to go
// through is_supported().
std::expected<AudioParams, cbor::Error> AudioParams::decode(std::span<const std::uint8_t> bytes) {
    cbor::Reader r(bytes);
    AudioParams p;
    auto seen = read_map(r, [&](std::string_view key, cbor::Fields& s) -> std::expected<bool, cbor::Error> {
        if (key == "codec") return field(s, 0, "codec", into(r, p.codec, "codec"));
        if (key == "rate") return field(s, 1, "rate", into(r, p.rate, "rate"));
        if (key == "channels") return field(s, 2, "channels", into(r, p.channels, "channels"));
        return false;
    });
    if (!seen) return std::unexpected(seen.error());
    if (auto ok = require(*seen, {{0, "codec"}, {1, "rate"}, {2, "channels"}}); !ok) return std::unexpected(ok.error());
    return p;
}

// Accepts one sample format, rates from 8000 to 96000 with both ends included, and mono or stereo.
// A rate of 48000 with 2 channels passes; 7999, or 6 channels, does not.
bool AudioParams::is_supported() const {
    return codec == "pcm_s16le" && rate >= 8000 && rate <= 96'000 && (channels == 1 || channels == 2);
}

// The camera, fps and max_height fields are optional and keep the struct's defaults when absent,
// so a map with just codec, width and height decodes. is_valid_webcam_params() judges the result
// afterwards, except for max_height, which it does not look at.
std::expected<WebcamParams, cbor::Error> WebcamParams::decode(std::span<const std::uint8_t> bytes) {
    cbor::Reader r(bytes);
    WebcamParams p;
    auto seen = read_map(r, [&](std::string_view key, cbor::Fields& s) -> std::expected<bool, cbor::Error> {
        if (key == "codec") return field(s, 0, "codec", into(r, p.codec, "codec"));
        if (key == "width") return field(s, 1, "width", into(r, p.width, "width"));
        if (key == "height") return field(s, 2, "height", into(r, p.height, "height"));
        if (key == "camera") return field(s, 3, "camera", into(r, p.camera, "camera"));
        if (key == "fps") return field(s, 4, "fps", into(r, p.fps, "fps"));
        if (key == "max_height") return field(s, 5, "max_height", into(r, p.max_height, "max_height"));
        return false;
    });
    if (!seen) return std::unexpected(seen.error());
    if (auto ok = require(*seen, {{0, "codec"}, {1, "width"}, {2, "height"}}); !ok) return std::unexpected(ok.error());
    return p;
}

// These are the words parse_capture_mode() accepts, so a mode written here reads back as the same
// mode. The two lists have to change together.
std::string_view to_string(CaptureMode mode) { return mode == CaptureMode::Photo ? "photo" : "scan"; }

// Ignores white space around the word and ASCII letter case, so " Photo " gives Photo. Other
// words, and empty text, give nothing.
std::optional<CaptureMode> parse_capture_mode(std::string_view text) {
    std::string word(utf8::trim(text));
    // Folding by hand touches only A to Z and does not depend on the process locale, as
    // std::tolower would.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (word == "photo") return CaptureMode::Photo;
    if (word == "scan") return CaptureMode::Scan;
    return std::nullopt;
}

namespace messages {

namespace {

constexpr std::size_t max_watch_bytes = 256;
constexpr std::size_t min_apk_bytes = 10;
constexpr std::size_t max_apk_bytes = 512;
// Counted in hex digits, two to a byte, so a token stands for 16 to 32 bytes.
constexpr std::size_t min_token_digits = 32;
constexpr std::size_t max_token_digits = 64;
constexpr std::size_t max_grants = 8;
constexpr std::string_view permission_prefix = "android.permission.";

bool is_camera(std::string_view camera) { return camera == "front" || camera == "back"; }

// Both ends are included. The callers name the type because a field and the int literals could
// otherwise deduce two different types for T.
template <typename T>
bool between(T value, T low, T high) { return value >= low && value <= high; }

} // namespace

// Has to stay one of the names is_camera() accepts, or a value built with this default would fail
// validation.
std::string default_camera() { return "back"; }

// The bounds are wider than those for a start request: up to 8192 each way and 120 fps here,
// against 3840 by 2160 and 60 fps in is_valid_webcam_start().
bool is_valid_webcam_params(const WebcamParams& p) {
    return (p.codec == "h264" || p.codec == "h265") && between<std::uint32_t>(p.width, 1, 8192) &&
           between<std::uint32_t>(p.height, 1, 8192) && is_camera(p.camera) && between<std::uint32_t>(p.fps, 1, 120);
}

// Width and height have limits of their own, so 3840 by 2160 passes while the same frame turned
// upright, 2160 by 3840, fails on its height.
bool is_valid_webcam_start(const WebcamStart& s) {
    return is_camera(s.camera) && between<std::uint32_t>(s.width, 320, 3840) &&
           between<std::uint32_t>(s.height, 240, 2160) && between<std::uint32_t>(s.fps, 1, 60) &&
           between<std::uint32_t>(s.bitrate, 100'000, 50'000'000);
}

// Tells four kinds of start apart, tested in this order: sound only, watch, neither app nor watch,
// and app. The first match decides. An app start must carry a nonzero session, and the other three
// must carry session 0.
bool is_valid_mirror_start(const MirrorStart& s) {
    if (s.sound_only) {
        // Without audio a sound-only start would ask for nothing, and the settings that belong to
        // a picture have no place in it.
        return s.session == 0 && s.audio && !s.app && !s.watch && !s.stay_awake && !s.screen_off;
    }
    if (s.watch) {
        // The watch text must be 1 to 256 bytes long and excludes an app. The stay_awake and
        // screen_off flags may be set here, unlike in an app start.
        return !s.app && !s.watch->empty() && s.watch->size() <= max_watch_bytes && s.session == 0;
    }
    if (!s.app) {
        return s.session == 0;
    }
    return s.session != 0 && is_valid_package_name(*s.app) && !s.stay_awake && !s.screen_off;
}

// Encodes the entries into a writer of their own and counts them, because the map's head comes
// first and needs a count that varies with the event and the session. A touch makes 4 entries, or
// 5 with a session; the head with that number is then put in front of the finished bytes.
Message mirror_input_message(const MirrorInput& input, std::uint32_t session) {
    // Each method writes one key with its value and raises `count` by one, which keeps the number
    // in the map's head true. Writing to `entries` directly would break that.
    struct Body {
        cbor::Writer entries;
        std::uint64_t count = 0;
        Body& text(std::string_view key, std::string_view value) { entries.key(key).text(value); ++count; return *this; }
        // A 64-bit float holds every `float` value exactly, so widening loses nothing.
        Body& number(std::string_view key, float value) { entries.key(key).float64(value); ++count; return *this; }
        Body& integer(std::string_view key, std::int64_t value) { entries.key(key).integer(value); ++count; return *this; }
    } body;

    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, MirrorInput::Touch>) {
                // Indexed by the number of the enum value, so the words must keep the enum's
                // order, and its values must stay within 0 to 2.
                constexpr std::string_view actions[] = {"down", "move", "up"};
                body.text("type", "touch").text("action", actions[static_cast<int>(e.action)]).number("x", e.x).number("y", e.y);
            } else if constexpr (std::is_same_v<E, MirrorInput::Scroll>) {
                body.text("type", "scroll").number("x", e.x).number("y", e.y).number("dx", e.dx).number("dy", e.dy);
            } else if constexpr (std::is_same_v<E, MirrorInput::Key>) {
                body.text("type", "key").text("key", e.key);
            } else if constexpr (std::is_same_v<E, MirrorInput::Text>) {
                body.text("type", "text").text("text", e.text);
            } else {
                // Takes whatever alternative is not named above. A new event kind needs its own
                // branch before this one, or it will be treated as a gamepad and fail to compile
                // if it lacks these members.
                body.text("type", "gamepad")
                    .integer("buttons", e.buttons)
                    .integer("lx", e.lx)
                    .integer("ly", e.ly)
                    .integer("rx", e.rx)
                    .integer("ry", e.ry)
                    .integer("lt", e.lt)
                    .integer("rt", e.rt);
            }
        },
        input.event);
    // Zero stands for no session, as in is_valid_mirror_start(), so the entry is left out. This
    // must come before the map's head is written, since it raises the count.
    if (session != 0) {
        body.integer("session", session);
    }
    cbor::Writer w;
    w.map(body.count).raw(body.entries.data());
    Message message("mirror.input");
    message.b = w.take();
    return message;
}

// Checks length and alphabet first, then takes off the fixed root and file name and judges what
// lies between them.
bool is_valid_apk_path(std::string_view path) {
    if (path.size() < min_apk_bytes || path.size() > max_apk_bytes) {
        return false;
    }
    if (!std::all_of(path.begin(), path.end(), is_apk_char) || path.find("..") != std::string_view::npos) {
        return false;
    }
    // The ADB shell runs this path, so it must be exactly the phone app's own installed package:
    // "/data/app/" [ "~~<random>/" ] "<package id>-<suffix>/base.apk", with no "." or ".." segment.
    constexpr std::string_view root = "/data/app/";
    constexpr std::string_view file = "/base.apk";
    if (!path.starts_with(root) || !path.ends_with(file)) {
        return false;
    }
    // For "/data/app/~~ab/pkg-1/base.apk" that is 29 - 10 - 9 = 10 characters, "~~ab/pkg-1". The
    // step below drops "~~ab/" and leaves "pkg-1".
    std::string_view middle = path.substr(root.size(), path.size() - root.size() - file.size());
    if (middle.starts_with("~~")) {
        const std::size_t slash = middle.find('/');
        // The random folder may be absent, but once "~~" is there it needs at least one more
        // character and a slash after it.
        if (slash == std::string_view::npos || middle.substr(0, slash) == "~~") {
            return false;
        }
        middle.remove_prefix(slash + 1);
    }
    // Exactly one segment may remain. Another slash would mean a deeper folder than the layout
    // has.
    if (middle.find('/') != std::string_view::npos) {
        return false;
    }
    // The dash belongs to the prefix, so another package whose id merely starts with the same
    // text, such as the id followed by ".other-1", is refused.
    const std::string prefix = std::string(phone_app_package) + "-";
    return middle.starts_with(prefix) && middle != "." && middle != "..";
}

// Matches the command word by word against four shapes, each with a fixed number of words and each
// aimed at the phone app's own package: allowing a notification listener, allowing do-not-disturb
// access, granting a permission and allowing an app operation.
bool is_allowed_grant(std::string_view command) {
    const std::vector<std::string_view> words = split_spaces(command);
    for (std::string_view word : words) {
        // An empty word comes from a leading, doubled or trailing space, or from an empty command.
        // Checking the alphabet of every word up front lets the later tests look at a prefix
        // alone.
        if (word.empty() || !std::all_of(word.begin(), word.end(), is_apk_char)) {
            return false;
        }
    }
    const std::string component_prefix = std::string(phone_app_package) + "/";
    if (words.size() == 4 && words[0] == "cmd" && words[1] == "notification") {
        if (words[2] == "allow_listener") {
            // The longer size demands a component name after the slash; the package and slash by
            // themselves are not enough.
            return words[3].size() > component_prefix.size() && words[3].starts_with(component_prefix);
        }
        return words[2] == "allow_dnd" && words[3] == phone_app_package;
    }
    if (words.size() == 4 && words[0] == "pm" && words[1] == "grant" && words[2] == phone_app_package) {
        return words[3].size() >= permission_prefix.size() && words[3].starts_with(permission_prefix);
    }
    if (words.size() == 5 && words[0] == "appops" && words[1] == "set" && words[2] == phone_app_package &&
        words[4] == "allow") {
        // Operation names are capitals and underscores, as in SYSTEM_ALERT_WINDOW. all_of() would
        // accept an empty word, but the loop above has already refused those.
        return std::all_of(words[3].begin(), words[3].end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
    }
    return false;
}

// The path, the token and each grant must pass, and one bad grant refuses the whole request. An
// empty grant list is fine, because all_of() is true for no elements. The list's length is tested
// first, so an overlong list is refused without reading its commands.
bool is_valid_elevated_usb(const ElevatedUsbRequest& request) {
    if (!is_valid_apk_path(request.apk)) {
        return false;
    }
    if (request.token.size() < min_token_digits || request.token.size() > max_token_digits ||
        !std::all_of(request.token.begin(), request.token.end(), is_hex)) {
        return false;
    }
    if (request.grants.size() > max_grants) {
        return false;
    }
    return std::all_of(request.grants.begin(), request.grants.end(),
                       [](const std::string& grant) { return is_allowed_grant(grant); });
}

} // namespace messages
} // namespace vellumtide::protocol
