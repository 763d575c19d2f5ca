#pragma once
// The feature blocks of the phone-request dispatcher that belong to the sessions: notifications, clipboard
// text, contacts and messages notices, webcam and microphone control, continuity camera, remote input, phone
// toggles, storage hand-over and transfer control. The node offers each family to `serve_feature`; families of
// other modules come back not handled.

#include "vellumtide/core/request_error.hpp"
#include "vellumtide/core/session/host.hpp"
#include "vellumtide/core/session/session.hpp"
#include "vellumtide/protocol/message.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellumtide::core::session {

/// The block of `family` for `message`: handled (answered as its type says), not handled (the dispatcher goes
/// on), or an error (a body that does not decode, or a reply that could not be queued).
[[nodiscard]] boost::asio::awaitable<std::expected<Served, RequestError>> serve_feature(
    SessionHost& host, Family family, std::shared_ptr<Session> session, const protocol::Message& message);

/// A remote-input datagram (channel tag 1 and one move, scroll or laser event): admitted, decoded and rate
/// limited here, then applied on the input thread. Dropped silently when refused, malformed or over the rate.
/// Never waits: it runs in the session's datagram reader.
void serve_remote_datagram(SessionHost& host, const protocol::DeviceId& peer, std::span<const std::uint8_t> bytes,
                           std::chrono::steady_clock::time_point now);

/// The refusal of remote input to the phone (toggle, capability), or none when admitted. `deck_allowed`: the
/// "deck.actions" capability stands in for "input.inject" ("remote.check" only).
struct Refusal {
    protocol::ErrorCode::Kind code = protocol::ErrorCode::Kind::Denied;
    std::string text;
    bool operator==(const Refusal&) const = default;
};
[[nodiscard]] std::optional<Refusal> admit_remote_input(SessionHost& host, const protocol::DeviceId& peer,
                                                        bool deck_allowed);

/// What a device without the calls-and-messages module answers to "contacts.list" and the "sms." requests:
/// DENIED when the phone's toggle is stored off, else UNSUPPORTED, sent even without an id.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> refuse_contacts_request(
    SessionHost& host, std::shared_ptr<Session> session, protocol::Message request);
[[nodiscard]] boost::asio::awaitable<std::expected<void, RequestError>> refuse_sms_request(
    SessionHost& host, std::shared_ptr<Session> session, protocol::Message request);

/// The access check of the storage requests and streams ("storage.read" for reading and listing,
/// "storage.write" for the rest): UNSUPPORTED "<capability> is not offered by this device"; DENIED "storage
/// access is turned off for this device" unless the phone's "storage" toggle is stored on, on every kind of
/// device (`storage_off` is called then); DENIED "remote file access over away mode is turned off for this
/// device" when the phone is not `local` (its session runs through a relay: away) and its "remote_files" toggle
/// is not on. A phone on the local network, on USB or with no session is local.
[[nodiscard]] std::optional<Refusal> check_storage_access(SessionHost& host, const protocol::DeviceId& peer,
                                                          bool local, std::string_view capability,
                                                          const std::function<void()>& storage_off = {});

/// The memory of notification icons per (phone, key), so a notification posted again without its icon keeps
/// the avatar. Bounded: past `capacity` entries the least recently used go first. Thread-safe.
class NotificationIcons {
public:
    static constexpr std::size_t default_capacity = 256;
    explicit NotificationIcons(std::size_t capacity = default_capacity) : m_capacity(capacity) {}

    /// With `icon`, remembers a copy and returns it; without, a copy of the remembered bytes, if any.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> use(const protocol::DeviceId& peer, std::string_view key,
                                                               std::optional<std::vector<std::uint8_t>> icon);
    /// Drops every icon of the phone (it was forgotten, or its session ended).
    void forget(const protocol::DeviceId& peer);
    [[nodiscard]] std::size_t size() const;

private:
    struct Key {
        protocol::DeviceId peer;
        std::string key;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    struct Entry {
        Key key;
        std::vector<std::uint8_t> icon;
    };

    mutable std::mutex m_mutex;
    std::size_t m_capacity;
    std::list<Entry> m_order;  // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
};

}  // namespace vellumtide::core::session
