#include "vellumtide/core/session/stream_sinks.hpp"

#include <algorithm>
#include <cstring>

namespace vellumtide::core::session {

namespace {

class BufferSource final : public StorageSource {
public:
    explicit BufferSource(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::expected<void, std::string> seek(std::uint64_t offset) override {
        m_position = static_cast<std::size_t>(std::min<std::uint64_t>(offset, m_bytes.size()));
        return {};
    }
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        const std::size_t n = std::min(buffer.size(), m_bytes.size() - m_position);
        if (n != 0) std::memcpy(buffer.data(), m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

}  // namespace

std::unique_ptr<StorageSource> buffer_source(std::vector<std::uint8_t> bytes) {
    return std::make_unique<BufferSource>(std::move(bytes));
}

}  // namespace vellumtide::core::session
