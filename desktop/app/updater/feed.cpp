/*
 * Finds out whether a release channel offers an installer newer than the running version.
 * FeedChecker::check goes through the channels; for each, read_channel fetches the JSON document
 * and its separate signature, verifies the signature over the raw bytes, and parses and validates
 * the document after that. The origin and key come in a FeedSource, which source_of builds from
 * two settings texts. The checker keeps validated feeds by URL and the last hinted version by
 * channel, each under its own mutex, and holds neither lock during a request or a callback.
 */
#include "updater/feed.hpp"

#include "base/logging.hpp"
#include "base/strict_json.hpp"
#include "updater/version.hpp"

#include "vellumtide/crypto/ed25519.hpp"
#include "vellumtide/encoding/base64.hpp"
#include "vellumtide/encoding/hex.hpp"
#include "vellumtide/encoding/utf8.hpp"

#include <algorithm>
#include <limits>

namespace vellumtide::desktop::updater {
namespace {

using Json = nlohmann::ordered_json;
namespace utf8 = platform::encoding::utf8;

constexpr std::string_view log_target = "vellumtide_desktop::updater";
constexpr std::size_t feed_limit = 65536;
// Ample for a 64-byte Ed25519 signature, which takes 88 characters in base64.
constexpr std::size_t signature_limit = 1024;
constexpr std::string_view signature_suffix = ".sig";

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool plain_name(std::string_view name) {
    // The name later becomes a file name in the updates folder. name_char lets no slash through,
    // and ".." is refused anywhere, even in "a..b".
    if (name.empty() || name.size() > 128 || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        if (!name_char(c)) return false;
    }
    return true;
}

// Fills each "{}" from left to right. Inserted text isn't scanned again, so a "{}" inside a value
// from the feed is kept as it is. Placeholders left once the values run out stay in the text, and
// surplus values are dropped.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto value = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// ---- the document's fields ----

using Error = std::string;

std::expected<std::string, Error> text_of(const Json& v, std::string_view key) {
    if (!v.is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`, expected a string");
    return v.get<std::string>();
}

std::expected<std::uint64_t, Error> unsigned_of(const Json& v, std::string_view key, std::uint64_t max) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
    // Covers a non-negative number stored as signed. is_number_integer is true for unsigned values
    // too, hence the second test. Fractions such as 1.0 match neither branch and are refused.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::unexpected("invalid value for `" + std::string(key) + "`, expected an integer from 0 to " +
                           std::to_string(max));
}

/// The fields of a record, by name from an object or by place from an array (`required` of them at least).
class Record {
public:
    // `keys` gives the places of the array form, so its order is part of the format and optional
    // keys belong at the end. The record points into `v`, which must outlive it. Unknown names in
    // an object are ignored, whereas an array longer than `keys` is refused.
    static std::expected<Record, Error> of(const Json& v, std::string_view what, std::vector<std::string_view> keys,
                                           std::size_t required) {
        Record r;
        r.m_keys = std::move(keys);
        if (v.is_object()) {
            r.m_object = &v;
            return r;
        }
        if (v.is_array()) {
            if (v.size() < required || v.size() > r.m_keys.size())
                return std::unexpected("invalid length " + std::to_string(v.size()) + " for " + std::string(what));
            r.m_array = &v;
            return r;
        }
        return std::unexpected("invalid type for " + std::string(what) + ", expected an object");
    }
    /// The value of `key`; none when absent.
    [[nodiscard]] const Json* get(std::string_view key) const {
        if (m_object != nullptr) {
            const auto found = m_object->find(std::string(key));
            return found == m_object->end() ? nullptr : &*found;
        }
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            // A place past the end of a shorter array counts as absent: a file given as three
            // values has no "size".
            if (m_keys[i] == key) return i < m_array->size() ? &(*m_array)[i] : nullptr;
        }
        return nullptr;
    }
    // A null value counts as present, so it gets past here and then fails the type check of the
    // caller.
    [[nodiscard]] std::expected<const Json*, Error> need(std::string_view key) const {
        const Json* v = get(key);
        if (v == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
        return v;
    }

private:
    // One of these two pointers is set in a record that `of` returned; get relies on that when it
    // reads m_array without a test.
    const Json* m_object = nullptr;
    const Json* m_array = nullptr;
    std::vector<std::string_view> m_keys;
};

std::expected<FeedFile, Error> read_file(const Json& v) {
    auto r = Record::of(v, "a file", {"name", "url", "sha256", "size"}, 3);
    if (!r) return std::unexpected(r.error());
    FeedFile out;
    for (auto [key, field] : {std::pair{"name", &out.name}, {"url", &out.url}, {"sha256", &out.sha256}}) {
        auto raw = r->need(key);
        if (!raw) return std::unexpected(raw.error());
        auto t = text_of(**raw, key);
        if (!t) return std::unexpected(t.error());
        *field = std::move(*t);
    }
    // May be left out, but a null is refused, unlike the feed's own "name" and "published".
    if (const Json* size = r->get("size")) {
        auto n = unsigned_of(*size, "size", std::numeric_limits<std::uint64_t>::max());
        if (!n) return std::unexpected(n.error());
        out.size = *n;
    }
    return out;
}

std::expected<Feed, Error> read_document(const Json& v) {
    // All seven places are required in the array form, so a feed without a name or date has to
    // hold null there. An object may simply leave those two out.
    auto r = Record::of(v, "the feed", {"schema", "channel", "version", "name", "published", "notes", "files"}, 7);
    if (!r) return std::unexpected(r.error());
    Feed out;
    auto schema = r->need("schema");
    if (!schema) return std::unexpected(schema.error());
    // The bound is the largest 32-bit value, so the cast below loses nothing: 4294967296 is an
    // error and doesn't wrap to 0.
    auto n = unsigned_of(**schema, "schema", 0xFFFFFFFFull);
    if (!n) return std::unexpected(n.error());
    out.schema = static_cast<std::uint32_t>(*n);
    for (auto [key, field] : {std::pair{"channel", &out.channel}, {"version", &out.version}, {"notes", &out.notes}}) {
        auto raw = r->need(key);
        if (!raw) return std::unexpected(raw.error());
        auto t = text_of(**raw, key);
        if (!t) return std::unexpected(t.error());
        *field = std::move(*t);
    }
    for (auto [key, field] : {std::pair{"name", &out.name}, {"published", &out.published}}) {
        // Absent and null alike leave the field empty.
        if (const Json* raw = r->get(key); raw != nullptr && !raw->is_null()) {
            auto t = text_of(*raw, key);
            if (!t) return std::unexpected(t.error());
            field->emplace(std::move(*t));
        }
    }
    auto files = r->need("files");
    if (!files) return std::unexpected(files.error());
    if (!(*files)->is_array()) return std::unexpected("invalid type for `files`, expected a list");
    for (const Json& item : **files) {
        // One malformed entry fails the whole document. An entry of the right shape with an
        // unacceptable name, address or checksum is merely dropped later, by validate_feed.
        auto file = read_file(item);
        if (!file) return std::unexpected(file.error());
        out.files.push_back(std::move(*file));
    }
    return out;
}

bool printable_name(std::string_view name) {
    // The limit counts bytes, not characters. Validity comes first because the C2 test below needs
    // it: in valid UTF-8 the byte after C2 lies in 80..BF, so C2 85 is refused as a control
    // character and C2 A0 passes.
    if (name.size() > 64 || !utf8::is_valid(name)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
    }
    return true;
}

}  // namespace

std::string FeedSource::channels_url() const { return origin + "/wrenfold/vellumtide/channels/"; }
std::string FeedSource::repository_url() const { return origin + "/wrenfold/vellumtide/"; }
// The closing slash matters to is_valid_file, which compares by prefix: without it, a sibling path
// that merely begins with the same letters would match.
std::string FeedSource::download_prefix() const { return repository_url() + "releases/download/"; }

std::optional<std::array<std::uint8_t, 32>> parse_signing_key(std::string_view text) {
    text = utf8::trim(text);
    // The length alone tells the two forms apart: 32 bytes are 64 hexadecimal digits but at most
    // 44 characters in base64, so a base64 key can't be taken for hexadecimal.
    auto bytes = text.size() == 64 ? platform::encoding::hex::decode(text) : platform::encoding::base64::decode(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

UpdateResult<FeedSource> source_of(std::string_view feed_url, std::string_view signing_key) {
    FeedSource source;
    std::string_view url = utf8::trim(feed_url);
    while (url.ends_with('/')) url.remove_suffix(1);
    // Paths are appended to this text, so a query, a fragment or white space inside it would spoil
    // each address built from it. An empty address passes and is reported by check as no feed
    // being set; the key must be valid even then.
    if (!url.empty() && (!url.starts_with("https://") || url.size() == 8 ||
                         url.find_first_of(" \t\r\n?#") != std::string_view::npos))
        return std::unexpected(UpdateError::setting("updateFeedUrl isn't a secure web address"));
    source.origin = std::string(url);
    const auto key = parse_signing_key(signing_key);
    if (!key) return std::unexpected(UpdateError::setting("updateSigningKey isn't an Ed25519 public key"));
    source.signing_key = *key;
    return source;
}

bool is_valid_file(const FeedFile& file, std::string_view download_prefix) {
    if (!plain_name(file.name)) return false;
    // Any text starts with an empty prefix, so an empty one has to be refused by itself.
    if (download_prefix.empty() || !file.url.starts_with(download_prefix)) return false;
    // A ".." after the prefix could lead back out of the download folder although the text still
    // starts with it.
    if (std::string_view(file.url).substr(download_prefix.size()).find("..") != std::string_view::npos) return false;
    if (file.sha256.size() != 64) return false;
    for (char c : file.sha256) {
        if (platform::encoding::hex::digit_value(c) < 0) return false;
    }
    return true;
}

bool is_installer_name(std::string_view name) {
    // Letter case counts. "Vellumtide-1.2.0-linux-x64.tar.gz" is taken; the same name ending in
    // "-linux-arm64.tar.gz" is not.
    if (!plain_name(name) || !name.ends_with("-linux-x64.tar.gz")) return false;
    return name.starts_with("Vellumtide-") || name.starts_with("vellumtide-") || name.starts_with("vellumtide_");
}

UpdateResult<Feed> parse_feed(std::string_view body) {
    auto json = strict_json::parse_unique(body);
    if (!json) return std::unexpected(UpdateError::feed("feed: " + json.error().message));
    auto feed = read_document(*json);
    if (!feed) return std::unexpected(UpdateError::feed("feed: " + feed.error()));
    return std::move(*feed);
}

// Wrong schema, channel or version refuses the feed; a bad notes link, display name or file entry
// is repaired or dropped, so one poor entry doesn't block an update. It works on its own copy and
// returns that.
UpdateResult<Feed> validate_feed(Feed feed, std::string_view channel, const FeedSource& source) {
    if (feed.schema != 1)
        return std::unexpected(UpdateError::feed(format("feed schema {} (this version reads 1)", {std::to_string(feed.schema)})));
    // The signature covers the document but not the address it came from. A signed nightly
    // document served at the stable address is caught here.
    if (utf8::trim(feed.channel) != channel)
        return std::unexpected(UpdateError::feed(format("the {} feed says it's {}", {channel, feed.channel})));
    // The comparison with a fixed version serves as a test that the text can be read as a version;
    // its outcome isn't used.
    if (feed.version.size() > 64 || !compare_versions(feed.version, "0.0.0"))
        return std::unexpected(UpdateError::feed(format("not a version: {}", {feed.version})));
    // Works in both directions: a nightly build is refused in stable, and a plain release in
    // nightly.
    if (nightly_number(feed.version).has_value() != (channel == "nightly"))
        return std::unexpected(UpdateError::feed(format("{} isn't a {} build", {feed.version, channel})));
    if (!feed.notes.starts_with(source.repository_url())) feed.notes = source.repository_url() + "releases";
    if (feed.name && !printable_name(*feed.name)) feed.name.reset();
    const std::string prefix = source.download_prefix();
    // The list may end up empty and the feed still counts as read; check then finds no installer
    // in it and offers nothing from that channel.
    std::erase_if(feed.files, [&](const FeedFile& f) { return !is_valid_file(f, prefix); });
    for (auto& f : feed.files) {
        for (char& c : f.sha256) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return feed;
}

// Doesn't look at the signature; the caller has to verify the body first, as read_channel does.
UpdateResult<Feed> read_feed(std::string_view body, std::string_view channel, const FeedSource& source) {
    auto feed = parse_feed(body);
    if (!feed) return feed;
    return validate_feed(std::move(*feed), channel, source);
}

bool signature_verifies(std::string_view body, std::string_view signature, const std::array<std::uint8_t, 32>& key) {
    const auto bytes = platform::encoding::base64::decode(utf8::trim(signature));
    // The size must match before the copy, since the array is fixed and a longer signature would
    // be written past its end. Text that isn't base64 counts as not verified.
    if (!bytes || bytes->size() != platform::crypto::ed25519_signature_size) return false;
    platform::crypto::Ed25519Signature sig{};
    std::copy(bytes->begin(), bytes->end(), sig.begin());
    return platform::crypto::ed25519_verify(key, platform::crypto::bytes_of(body), sig).has_value();
}

UpdateResult<Feed> FeedChecker::read_channel(const FeedSource& source, const std::string& channel) {
    const std::string url = source.channels_url() + channel + ".json";
    std::optional<Cached> cached;
    {
        std::lock_guard lock(m_cache_mutex);
        // Copied out so that the lock is free during the request. Two calls at once may both fetch
        // the feed, and the later one's entry stays.
        if (const auto found = m_cache.find(url); found != m_cache.end()) cached = found->second;
    }
    std::optional<std::string> tag;
    std::string body;
    {
        auto response = http::request(url, 0, cached ? std::optional<std::string_view>(cached->tag) : std::nullopt,
                                      source.timeouts);
        if (!response) return std::unexpected(std::move(response.error()));
        // The cached feed passed the signature and validation when it was stored, so neither is
        // repeated. A 304 with nothing cached falls through and becomes an HTTP error.
        if (response->status() == 304 && cached) return cached->feed;
        if (response->status() != 200) return std::unexpected(UpdateError::http(response->status()));
        tag = response->header("ETag");
        auto read = response->read_all(feed_limit);
        if (!read) return std::unexpected(std::move(read.error()));
        body = std::move(*read);
    }
    // The document counts only when the release key signed these very bytes.
    auto signature = http::get_bytes(url + std::string(signature_suffix), signature_limit, source.timeouts);
    if (!signature) {
        // Must not stay a plain 404: check takes that to mean the channel doesn't exist and skips
        // it silently, so an unsigned feed would go unreported.
        if (signature.error().is_status(404))
            return std::unexpected(UpdateError::feed(format("the {} feed isn't signed", {channel})));
        return std::unexpected(std::move(signature.error()));
    }
    if (!signature_verifies(body, *signature, source.signing_key))
        return std::unexpected(UpdateError::feed(format("the {} feed's signature doesn't verify", {channel})));
    auto feed = read_feed(body, channel, source);
    if (!feed) return feed;
    {
        std::lock_guard lock(m_cache_mutex);
        if (tag) {
            m_cache[url] = Cached{*tag, *feed};
        } else {
            // Without a tag the next request can't ask whether the feed changed, so an older entry
            // is dropped instead of being kept beside newer content.
            m_cache.erase(url);
        }
    }
    return feed;
}

UpdateResult<std::optional<AvailableUpdate>> FeedChecker::check(const FeedSource& source, bool include_nightly,
                                                                std::string_view running, const Hint& hint) {
    if (source.origin.empty()) return std::unexpected(UpdateError::setting("no release feed is set"));
    std::vector<std::string> channels = {"stable"};
    if (include_nightly) channels.emplace_back("nightly");
    std::optional<AvailableUpdate> best;
    std::optional<UpdateError> last_error;
    bool feed_read = false;
    for (const auto& channel : channels) {
        auto feed = read_channel(source, channel);
        if (!feed) {
            // A channel that was never published is normal and isn't kept as an error.
            if (feed.error().is_status(404)) continue;
            logging::log(log_target, logging::Level::Info, "couldn't read the feed",
                         {{"channel", channel}, {"error", feed.error().message}});
            last_error = feed.error();
            continue;
        }
        bool hint_now = false;
        {
            std::lock_guard lock(m_hinted_mutex);
            const auto found = m_hinted.find(channel);
            // Hints come once per version: after 1.3.0 was hinted, reading 1.3.0 or 1.2.0 again
            // stays quiet and 1.4.0 hints. The running version plays no part in this.
            if (found == m_hinted.end() || is_newer(feed->version, found->second)) {
                m_hinted[channel] = feed->version;
                hint_now = true;
            }
        }
        // Called after the lock is released, so the callback may itself call check.
        if (hint_now && hint) hint(channel, feed->version);
        // Set before the comparisons, so that a feed with nothing newer counts as an answer and
        // not as a failure.
        feed_read = true;
        if (!is_newer(feed->version, running)) continue;
        const auto installer = std::find_if(feed->files.begin(), feed->files.end(),
                                            [](const FeedFile& f) { return is_installer_name(f.name); });
        if (installer == feed->files.end()) continue;
        // Filled by place, so this order must follow the struct's declaration; several neighbours
        // are plain texts, and a swap would compile.
        AvailableUpdate update{feed->version, feed->notes, installer->url, installer->name, feed->name, installer->sha256};
        // Needs a strictly newer version, so at equal versions the stable entry, read first,
        // stays.
        if (!best || is_newer(update.version, best->version)) best = std::move(update);
    }
    // One feed read is enough. If stable has nothing new and nightly fails, the result is an empty
    // optional, and the failure appears in the log alone.
    if (feed_read) return best;
    if (last_error) return std::unexpected(std::move(*last_error));
    // No channel has a feed. The latest-release record with an unsigned checksum list is not trusted.
    return std::optional<AvailableUpdate>();
}

}  // namespace vellumtide::desktop::updater
