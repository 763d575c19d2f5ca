#pragma once
// The release feed: one signed JSON document per update channel on the release server, read strictly, its
// signature checked against the release signing key, the last good copy of each kept so an unchanged feed costs
// one conditional request, and the newest build above the running one picked with its installer and checksum.

#include "updater/http.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::updater {

/// One downloadable file of a build.
struct FeedFile {
    std::string name;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    bool operator==(const FeedFile&) const = default;
};

/// One channel's document as it was read.
struct Feed {
    std::uint32_t schema = 0;
    std::string channel;
    std::string version;
    std::optional<std::string> name;
    std::optional<std::string> published;
    std::string notes;
    std::vector<FeedFile> files;
    bool operator==(const Feed&) const = default;
};

/// A newer build found by a check, with its installer; a plain value.
struct AvailableUpdate {
    std::string version;
    std::string notes;
    std::string url;
    std::string file_name;
    std::optional<std::string> name;
    /// The installer's SHA-256, 64 lower-case hexadecimal digits, from the signed feed.
    std::string sha256;
    bool operator==(const AvailableUpdate&) const = default;
};

/// Where the feed is and who signs it.
struct FeedSource {
    /// "https://host[:port]" of the release server (the `updateFeedUrl` setting); empty: no feed.
    std::string origin;
    /// The release signing key's 32 bytes.
    std::array<std::uint8_t, 32> signing_key{};
    http::Timeouts timeouts;

    /// The folder of the channel documents: origin + "/wrenfold/vellumtide/channels/".
    [[nodiscard]] std::string channels_url() const;
    /// The repository page: origin + "/wrenfold/vellumtide/"; release notes must lie below it.
    [[nodiscard]] std::string repository_url() const;
    /// Installers must lie below this: the repository page + "releases/download/".
    [[nodiscard]] std::string download_prefix() const;
};

/// The signing key of a setting: 32 bytes as base64 or as 64 hexadecimal digits; none otherwise.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> parse_signing_key(std::string_view text);

/// The settings' texts as a source: an "https://" address (a trailing '/' dropped; empty means no feed) and the
/// key; a setting error names the setting that is unusable.
[[nodiscard]] UpdateResult<FeedSource> source_of(std::string_view feed_url, std::string_view signing_key);

/// True for a file that may be offered: a plain name (1..128 bytes of ASCII letters, digits, "-", "." and "_",
/// without ".."), an address below `download_prefix` without ".." after it, and 64 hexadecimal digits.
[[nodiscard]] bool is_valid_file(const FeedFile& file, std::string_view download_prefix);
/// Whether a file name is an installer of this build's kind: "Vellumtide-", "vellumtide-" or "vellumtide_"
/// first, "-linux-x64.tar.gz" last, at most 128 bytes of the plain-name characters, no "..".
[[nodiscard]] bool is_installer_name(std::string_view name);

/// Reads a channel document: one JSON object (or array of the values in key order), no member twice, the
/// field types as the format has them; a feed error "feed: " and the fault otherwise.
[[nodiscard]] UpdateResult<Feed> parse_feed(std::string_view body);
/// Checks and repairs a document of `channel`: schema 1, the channel it names, a version of its channel's kind
/// at most 64 bytes long; notes outside the repository page, unprintable or long names and invalid files are
/// replaced or dropped; checksums lower-cased. A feed error with the first failure's text otherwise.
[[nodiscard]] UpdateResult<Feed> validate_feed(Feed feed, std::string_view channel, const FeedSource& source);
/// `parse_feed` then `validate_feed`.
[[nodiscard]] UpdateResult<Feed> read_feed(std::string_view body, std::string_view channel,
                                           const FeedSource& source);
/// Whether `signature` (base64 of 64 bytes, white space around allowed) signs `body` under `key`.
[[nodiscard]] bool signature_verifies(std::string_view body, std::string_view signature,
                                      const std::array<std::uint8_t, 32>& key);

/// The checks of one process: the last good document of each channel with its entity tag, and the version last
/// hinted to phones per channel. Thread-safe; each map is locked only to look up or replace an entry.
class FeedChecker {
public:
    /// Called with (channel, version) when a channel's version is the first seen or newer than the last hinted.
    using Hint = std::function<void(std::string channel, std::string version)>;

    /// Reads "stable" and, when `include_nightly`, "nightly": the newest build above `running` that offers an
    /// installer, none when there is nothing newer; an error when no feed could be read and one failed other
    /// than by an HTTP 404; a setting error when no feed is set. Blocking.
    [[nodiscard]] UpdateResult<std::optional<AvailableUpdate>> check(
        const FeedSource& source, bool include_nightly, std::string_view running, const Hint& hint = {});

private:
    struct Cached {
        std::string tag;
        Feed feed;
    };
    UpdateResult<Feed> read_channel(const FeedSource& source, const std::string& channel);

    std::mutex m_cache_mutex;
    std::map<std::string, Cached> m_cache;
    std::mutex m_hinted_mutex;
    std::map<std::string, std::string> m_hinted;
};

}  // namespace vellumtide::desktop::updater
