// An addressing record from a DNS answer, which anyone controlling the server or the path writes:
// the reader must refuse or read it within its limits, and a record it reads is signed by its key.

#include "fuzz_check.hpp"

#include "vellumtide/addressing/record.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace addressing = vellumtide::platform::addressing;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vellumtide::fuzz::require(addressing::join_txt(addressing::split_txt(text)) == text, "TXT split and join");
    const auto record = addressing::decode_record(text);
    if (!record) return 0;
    vellumtide::fuzz::require(size <= addressing::max_record_bytes, "record over the size limit read");
    vellumtide::fuzz::require(record->relays.size() <= addressing::max_relays, "relay list over its limit");
    vellumtide::fuzz::require(record->direct.size() <= addressing::max_direct, "direct list over its limit");
    addressing::RecordBook book;
    const auto taken = book.offer(record->key, text, std::chrono::system_clock::time_point{});
    vellumtide::fuzz::require(taken.has_value() == (record->expires > 0), "book refuses a record the reader takes");
    return 0;
}
