#pragma once
// The message envelope carried in one frame: type `t`, optional request id `id`, optional answered
// id `re` and optional body `b`, as a CBOR map; plus error replies and the reply check.

#include "vellumtide/protocol/detail/spare_buffer.hpp"
#include "vellumtide/protocol/error_code.hpp"
#include "vellumtide/protocol/protocol_error.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::protocol {

namespace detail {

// `std::memmove`, with the short copies a message's type and small body make done inline: every byte of
// those is read before any is written, so the ranges may overlap as they may for `std::memmove`.
[[gnu::always_inline]] inline void move_bytes(void* to, const void* from, std::size_t size) {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    struct Block {
        unsigned char bytes[16];
    };
    if (size >= 16 && size <= 64) {
        Block first, last;
        std::memcpy(&first, in, 16);
        std::memcpy(&last, in + size - 16, 16);
        if (size > 32) {
            Block second, third;
            std::memcpy(&second, in + 16, 16);
            std::memcpy(&third, in + size - 32, 16);
            std::memcpy(out + 16, &second, 16);
            std::memcpy(out + size - 32, &third, 16);
        }
        std::memcpy(out, &first, 16);
        std::memcpy(out + size - 16, &last, 16);
    } else if (size >= 8 && size < 16) {
        std::uint64_t first, last;
        std::memcpy(&first, in, 8);
        std::memcpy(&last, in + size - 8, 8);
        std::memcpy(out, &first, 8);
        std::memcpy(out + size - 8, &last, 8);
    } else if (size >= 4 && size < 8) {
        std::uint32_t first, last;
        std::memcpy(&first, in, 4);
        std::memcpy(&last, in + size - 4, 4);
        std::memcpy(out, &first, 4);
        std::memcpy(out + size - 4, &last, 4);
    } else if (size != 0 && size < 4) {
        const unsigned char a = in[0], b = in[size / 2], c = in[size - 1];
        out[0] = a;
        out[size / 2] = b;
        out[size - 1] = c;
    } else if (size != 0) {
        std::memmove(out, in, size);
    }
}

}  // namespace detail

/// Message types every feature uses.
inline constexpr std::string_view type_ok = "ok";
inline constexpr std::string_view type_error = "error";

/// A message's type text. Held in the object itself up to `inline_capacity` bytes, which every type this
/// program names fits, so making, copying or decoding a message allocates nothing for its type; a longer text
/// (a peer may send one) goes to the heap. Reads as a `std::string_view` and compares with any text.
class MessageType {
public:
    static constexpr std::size_t inline_capacity = 30;

    MessageType() noexcept { m_tag = 0; }
    MessageType(std::string_view text) { init(text.data(), text.size()); }
    MessageType(const char* text) : MessageType(std::string_view(text)) {}
    MessageType(const std::string& text) : MessageType(std::string_view(text)) {}
    MessageType(const MessageType& other) : MessageType(other.view()) {}
    MessageType(MessageType&& other) noexcept { steal(other); }
    MessageType& operator=(const MessageType& other) {
        if (this != &other) assign(other.data(), other.size());
        return *this;
    }
    MessageType& operator=(MessageType&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    MessageType& operator=(std::string_view text) {
        assign(text.data(), text.size());
        return *this;
    }
    MessageType& operator=(const char* text) { return *this = std::string_view(text); }
    MessageType& operator=(const std::string& text) { return *this = std::string_view(text); }
    ~MessageType() { release(); }

    [[nodiscard]] const char* data() const noexcept { return on_heap() ? heap().data : m_bytes; }
    [[nodiscard]] std::size_t size() const noexcept { return on_heap() ? heap().size : m_tag; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] const char* begin() const noexcept { return data(); }
    [[nodiscard]] const char* end() const noexcept { return data() + size(); }
    [[nodiscard]] std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    /// A copy as a `std::string`, for callers that build texts from it.
    operator std::string() const { return std::string(view()); }
    [[nodiscard]] std::string str() const { return std::string(view()); }

    /// Replaces the text with `size` bytes at `text`, which may point into this object's own text.
    void assign(const char* text, std::size_t size) {
        if (size <= inline_capacity && !on_heap()) {
            detail::move_bytes(m_bytes, text, size);
            m_tag = static_cast<unsigned char>(size);
            return;
        }
        // Copied before the old text is given up, as `text` may be part of it.
        MessageType fresh;
        fresh.init(text, size);
        release();
        steal(fresh);
    }
    void clear() noexcept {
        release();
        m_tag = 0;
    }

    friend bool operator==(const MessageType& a, const MessageType& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const MessageType& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const MessageType& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const MessageType& a, const std::string& b) noexcept { return a.view() == b; }
    friend std::string operator+(const MessageType& a, std::string_view b) {
        std::string out(a.view());
        out += b;
        return out;
    }
    friend std::string operator+(std::string_view a, const MessageType& b) {
        std::string out(a);
        out += b.view();
        return out;
    }
    friend std::ostream& operator<<(std::ostream& os, const MessageType& type) { return os << type.view(); }

private:
    struct Heap {
        char* data;
        std::size_t size;
    };
    static constexpr unsigned char heap_tag = 0xFF;

    [[nodiscard]] bool on_heap() const noexcept { return m_tag == heap_tag; }
    [[nodiscard]] Heap heap() const noexcept {
        Heap h;
        std::memcpy(&h, m_bytes, sizeof h);
        return h;
    }
    // Sets the text on an object that holds nothing on the heap.
    void init(const char* text, std::size_t size) {
        if (size <= inline_capacity) {
            detail::move_bytes(m_bytes, text, size);
            m_tag = static_cast<unsigned char>(size);
            return;
        }
        const Heap h{std::allocator<char>().allocate(size), size};
        std::memcpy(h.data, text, size);
        std::memcpy(m_bytes, &h, sizeof h);
        m_tag = heap_tag;
    }
    void release() noexcept {
        if (on_heap()) {
            const Heap h = heap();
            std::allocator<char>().deallocate(h.data, h.size);
        }
    }
    // Takes `other`'s text (this holds nothing on the heap) and leaves it empty.
    void steal(MessageType& other) noexcept {
        const std::size_t used = other.on_heap() ? sizeof(Heap) : other.m_tag;
        if (used != 0) std::memcpy(m_bytes, other.m_bytes, used);
        m_tag = other.m_tag;
        other.m_tag = 0;
    }

    // Inline: the text's bytes, `m_tag` its size. On the heap: a `Heap` at the start, `m_tag` is `heap_tag`.
    char m_bytes[inline_capacity + 1];
    unsigned char m_tag;
};

/// A message's body bytes. A small body is held in the object itself, so decoding a small message allocates
/// nothing for it; a larger one, or a vector handed over whole (a writer's `take()`), is kept in a vector.
/// A contiguous range of bytes: a `std::span<const std::uint8_t>` converts from it.
class MessageBody {
public:
    static constexpr std::size_t inline_capacity = 64;
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    MessageBody() noexcept : m_size(0), m_on_heap(false) {}
    /// Takes the vector's buffer over; no copy. A small buffer goes back to the thread's next writer when the body
    /// is done with it (`detail::give_back_buffer`), so a writer's `take()` handed over costs no allocation.
    MessageBody(std::vector<std::uint8_t>&& bytes) noexcept : m_size(0), m_on_heap(true) {
        new (&m_heap) std::vector<std::uint8_t>(std::move(bytes));
    }
    MessageBody(const std::vector<std::uint8_t>& bytes) : MessageBody(std::span<const std::uint8_t>(bytes)) {}
    explicit MessageBody(std::span<const std::uint8_t> bytes) { init(bytes.data(), bytes.size()); }
    MessageBody(std::initializer_list<std::uint8_t> bytes) { init(bytes.begin(), bytes.size()); }
    MessageBody(const MessageBody& other) { init(other.data(), other.size()); }
    MessageBody(MessageBody&& other) noexcept { steal(other); }
    MessageBody& operator=(const MessageBody& other) {
        if (this != &other) {
            MessageBody copy(other);
            release();
            steal(copy);
        }
        return *this;
    }
    MessageBody& operator=(MessageBody&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~MessageBody() { release(); }

    [[nodiscard]] const std::uint8_t* data() const noexcept { return m_on_heap ? m_heap.data() : m_inline; }
    [[nodiscard]] std::size_t size() const noexcept { return m_on_heap ? m_heap.size() : m_size; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] const std::uint8_t* begin() const noexcept { return data(); }
    [[nodiscard]] const std::uint8_t* end() const noexcept { return data() + size(); }
    [[nodiscard]] std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }
    [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return {data(), size()}; }
    /// A copy of the bytes in a vector of their own.
    [[nodiscard]] std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }
    /// As a vector, for callers that keep the body as one: a copy, or the buffer itself when taken from an rvalue
    /// that holds one.
    operator std::vector<std::uint8_t>() const& { return to_vector(); }
    operator std::vector<std::uint8_t>() && {
        if (!m_on_heap) return to_vector();
        std::vector<std::uint8_t> out = std::move(m_heap);
        m_heap.~vector();
        m_on_heap = false;
        return out;
    }

    friend bool operator==(const MessageBody& a, const MessageBody& b) noexcept {
        return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }
    friend bool operator==(const MessageBody& a, const std::vector<std::uint8_t>& b) noexcept {
        return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

private:
    void init(const std::uint8_t* bytes, std::size_t size) {
        if (size <= inline_capacity) {
            m_on_heap = false;
            m_size = static_cast<std::uint32_t>(size);
            detail::move_bytes(m_inline, bytes, size);
        } else {
            m_on_heap = true;
            m_size = 0;
            new (&m_heap) std::vector<std::uint8_t>(bytes, bytes + size);
        }
    }
    // Moves `other`'s bytes here (this holds nothing) and leaves it empty and inline.
    void steal(MessageBody& other) noexcept {
        m_on_heap = other.m_on_heap;
        m_size = other.m_size;
        if (m_on_heap) {
            new (&m_heap) std::vector<std::uint8_t>(std::move(other.m_heap));
            other.m_heap.~vector();
            other.m_on_heap = false;
        } else if (m_size != 0) {
            std::memcpy(m_inline, other.m_inline, m_size);
        }
        other.m_size = 0;
    }
    void release() noexcept {
        if (m_on_heap) {
            detail::give_back_buffer(std::move(m_heap));
            m_heap.~vector();
        }
        m_on_heap = false;
        m_size = 0;
    }

    union {
        std::vector<std::uint8_t> m_heap;
        std::uint8_t m_inline[inline_capacity];
    };
    std::uint32_t m_size;  // inline only
    bool m_on_heap;
};

struct Message {
    /// The message type, e.g. "device.ring", "ok", "error".
    MessageType t;
    /// Request id, on a request that expects a reply.
    std::optional<std::uint64_t> id;
    /// On a reply, the id of the request it answers.
    std::optional<std::uint64_t> re;
    /// The body: exactly one encoded CBOR item (tags included), written unchanged.
    std::optional<MessageBody> b;

    Message() = default;
    /// A message of type `type` without id, re or body.
    explicit Message(std::string_view type) : t(type) {}

    /// The CBOR map with entries t, id, re, b in that order, absent ones left out; shortest heads.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    /// The frame of `encode()`'s bytes (prefix then map) in a new buffer of the frame's exact size, every byte
    /// written once: what `frame::encode(encode())` gives, without moving the map along to make room for the
    /// prefix. `FrameTooLarge` (the map's length) above `max_frame`, before anything is allocated.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, ProtocolError> encode_frame() const;
    /// The frame of `encode()`'s bytes (prefix then map) written into `buffer`, which is cleared first and keeps
    /// its capacity for the next message; returns a view into it. `FrameTooLarge` above `max_frame`.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, ProtocolError> encode_frame(
        std::vector<std::uint8_t>& buffer) const;
    /// Reads one frame body; keys in any order, null id/re/b as absent, unknown keys skipped,
    /// bytes after the map ignored. `MalformedMessage` with the reader's diagnostic otherwise.
    [[nodiscard]] static std::expected<Message, ProtocolError> decode(std::span<const std::uint8_t> bytes);

    /// Success when `t` is `expected`; for an "error" reply `PeerError` with its code and message
    /// (or `MalformedMessage` when its body does not read); else `UnexpectedType`.
    [[nodiscard]] std::expected<void, ProtocolError> expect_type(std::string_view expected) const {
        // Inline, as every handler checks the type it was sent: the match costs no call, the rest is out of line.
        if (t == expected) return {};
        return refuse_type(expected);
    }

    /// An "error" message with body {code, msg}; the caller sets `re` before sending.
    [[nodiscard]] static Message error(const ErrorCode& code, std::string_view message);
    [[nodiscard]] static Message error_from_string(const ErrorCode& code, std::string message);

    bool operator==(const Message&) const = default;

private:
    // `expect_type` for a `t` that is not `expected`.
    [[nodiscard]] std::expected<void, ProtocolError> refuse_type(std::string_view expected) const;
};

std::ostream& operator<<(std::ostream& os, const Message& message);

/// A message whose body is borrowed: decoding one copies no body out of the frame, and encoding one writes
/// the body straight into the frame buffer. For large bodies on hot paths; `Message` owns its body.
struct MessageView {
    /// As `Message::t`.
    MessageType t;
    std::optional<std::uint64_t> id;
    std::optional<std::uint64_t> re;
    /// The body's encoded CBOR item, in bytes held elsewhere.
    std::optional<std::span<const std::uint8_t>> b;

    /// As `Message::decode`, with the same checks and errors; `b` views `bytes` and lives as long as they do.
    [[nodiscard]] static std::expected<MessageView, ProtocolError> decode(std::span<const std::uint8_t> bytes);
    /// As `Message::encode_frame`: the same bytes as the message with this body.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, ProtocolError> encode_frame(
        std::vector<std::uint8_t>& buffer) const;
};

/// The body of every "error" message.
struct ErrorBody {
    ErrorCode code{ErrorCode::Kind::Internal};
    std::optional<std::string> msg;

    /// {"code": text, "msg": text}, "msg" left out when absent.
    [[nodiscard]] std::vector<std::uint8_t> encode() const;
    /// Reads an error body: a map with text keys; "code" required; a missing or null "msg" is empty.
    [[nodiscard]] static std::expected<ErrorBody, ProtocolError> decode(std::span<const std::uint8_t> bytes);

    bool operator==(const ErrorBody&) const = default;
};

/// The "error" message carrying `body`, without id or re.
[[nodiscard]] Message error_body(const ErrorBody& body);

}  // namespace vellumtide::protocol
