#pragma once
// The records of a phone's text conversations as they travel: conversations, messages, MMS parts and a part's
// content. The phone's platform side produces them; the PC reads them.

#include "vellumtide/protocol/messages/media_checks.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vellumtide::core::session {

struct SmsThread {
    std::string id;
    std::vector<std::string> addresses;
    std::vector<std::string> names;
    std::uint32_t unread = 0;
    /// Milliseconds since 1970 of the latest message.
    std::int64_t date = 0;
    std::string snippet;
    std::optional<std::vector<std::uint8_t>> photo;
    bool operator==(const SmsThread&) const = default;
};

/// One MMS part as a message lists it; its content is asked for separately by id.
struct SmsPart {
    std::string id;
    std::string mime;
    std::uint64_t size = 0;
    bool operator==(const SmsPart&) const = default;
};

/// One message of a conversation as the phone keeps it.
struct SmsRecord {
    std::string id;
    std::string thread;
    std::string address;
    std::string body;
    std::vector<SmsPart> parts;
    /// The phone's own delivery word, passed through as it is.
    std::optional<std::string> status;
    std::int64_t date = 0;
    bool outgoing = false;
    bool operator==(const SmsRecord&) const = default;
};

struct SmsPartContent {
    std::string mime;
    std::vector<std::uint8_t> data;
    bool operator==(const SmsPartContent&) const = default;
};

/// One phone number of a contact.
struct ContactNumber {
    std::string number;
    std::optional<std::string> label;
    bool operator==(const ContactNumber&) const = default;
};

/// One contact as the platform lists it.
struct ContactRecord {
    std::string id;
    std::string name;
    std::vector<ContactNumber> numbers;
    bool starred = false;
    std::optional<std::vector<std::uint8_t>> photo;
    bool operator==(const ContactRecord&) const = default;
};

/// One call of a phone's call log, as its platform lists it and as it travels.
struct CallLogEntry {
    std::string id;
    /// As the phone names it ("missed", "outgoing", "rejected", anything else incoming).
    std::string direction;
    std::string number;
    std::optional<std::string> name;
    std::optional<std::vector<std::uint8_t>> photo;
    std::uint32_t duration = 0;
    std::int64_t date = 0;
    bool operator==(const CallLogEntry&) const = default;
};

/// The platform side of a device that holds contacts (a phone); as `SmsHost`, implemented beside its
/// platform-action object. Blocking; several calls may run at once.
class ContactsHost {
public:
    virtual ~ContactsHost() = default;
    /// One page of the contacts matching `query` (none: all), after skipping `offset` of them.
    [[nodiscard]] virtual std::expected<std::vector<ContactRecord>, std::string> list_contacts(
        std::optional<std::string> query, std::uint32_t offset, std::uint32_t limit) = 0;
};

/// The platform side of a device that holds text messages (a phone). Its platform-action object implements this
/// as well; a device whose object does not holds no messages. Every call blocks and runs on the blocking pool,
/// several at once.
class SmsHost {
public:
    virtual ~SmsHost() = default;
    /// Its newest conversations, at most `limit`, newest first.
    [[nodiscard]] virtual std::expected<std::vector<SmsThread>, std::string> sms_threads(std::uint32_t limit) = 0;
    /// A conversation's messages, only those older than `before` when given, at most `limit`, newest first.
    [[nodiscard]] virtual std::expected<std::vector<SmsRecord>, std::string> sms_messages(
        std::string thread, std::optional<std::int64_t> before, std::uint32_t limit) = 0;
    /// One MMS part's content.
    [[nodiscard]] virtual std::expected<SmsPartContent, std::string> sms_part(std::string id) = 0;
    /// Sends a text or MMS whose body passed the checks.
    [[nodiscard]] virtual std::expected<void, std::string> sms_send(protocol::SmsSend message) = 0;
};

}  // namespace vellumtide::core::session
