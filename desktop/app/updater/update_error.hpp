#pragma once
// What went wrong with an update, by kind: a network failure that may pass is told apart from a status the
// server gave, an answer the client refuses, a feed that isn't to be trusted, a damaged download, the disk and
// the install itself. The text is what the log or the user is told.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vellumtide::desktop::updater {

struct UpdateError {
    enum class Kind {
        Network,   // a request couldn't be sent or its answer broke off (name lookup, connection, TLS, a timeout)
        Http,      // the server answered with a status the caller can't use; `status` holds it
        Refused,   // the client won't go on: a redirect away from HTTPS, an answer above its size limit
        Setting,   // no release feed is set, or a setting or settings file for it can't be used
        Feed,      // a channel document doesn't parse, breaks the format's rules, isn't signed or doesn't verify
        Checksum,  // a file's SHA-256 is not the one the signed feed names
        Disk,      // a file or folder couldn't be read, written, made or moved
        Install,   // the update can't be put in place or started: a refused archive, tar, the task, the waiter
    };
    Kind kind = Kind::Install;
    std::string message;
    /// The HTTP status of a `Kind::Http` error; 0 otherwise.
    unsigned status = 0;

    [[nodiscard]] static UpdateError network(std::string message) { return {Kind::Network, std::move(message)}; }
    /// "HTTP <status>".
    [[nodiscard]] static UpdateError http(unsigned status) {
        return {Kind::Http, "HTTP " + std::to_string(status), status};
    }
    [[nodiscard]] static UpdateError refused(std::string message) { return {Kind::Refused, std::move(message)}; }
    [[nodiscard]] static UpdateError setting(std::string message) { return {Kind::Setting, std::move(message)}; }
    [[nodiscard]] static UpdateError feed(std::string message) { return {Kind::Feed, std::move(message)}; }
    [[nodiscard]] static UpdateError checksum(std::string message) { return {Kind::Checksum, std::move(message)}; }
    [[nodiscard]] static UpdateError disk(std::string message) { return {Kind::Disk, std::move(message)}; }
    [[nodiscard]] static UpdateError install(std::string message) { return {Kind::Install, std::move(message)}; }
    /// The same kind (and status), its text after `prefix`.
    [[nodiscard]] UpdateError prefixed(std::string_view prefix) const {
        return {kind, std::string(prefix) + message, status};
    }
    /// Whether the server answered with this very status.
    [[nodiscard]] bool is_status(unsigned wanted) const { return kind == Kind::Http && status == wanted; }
    bool operator==(const UpdateError&) const = default;
    /// The text, so that a failed check shows it.
    friend std::ostream& operator<<(std::ostream& out, const UpdateError& error) { return out << error.message; }
};

template <typename T>
using UpdateResult = std::expected<T, UpdateError>;

}  // namespace vellumtide::desktop::updater
