// A multicast DNS packet from anyone on the local network: a packet that reads and can be written
// again must read back the same; the TXT attributes of its records are read as the lookup reads them.

#include "fuzz_check.hpp"

#include "vellumtide/dns/message.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace dns = vellumtide::dns;

void read_txt(const dns::Message& message) {
    for (const auto* records : {&message.answers, &message.authorities, &message.additionals}) {
        for (const dns::Record& record : *records) {
            if (const auto* txt = std::get_if<dns::Txt>(&record.data)) (void)dns::txt_attributes(txt->strings);
        }
    }
}

void lower(dns::Name& name) {
    for (std::string& label : name) {
        for (char& c : label) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// What has to survive writing: names up to letter case (compression matches names as DNS compares
// them), and a TXT record without strings written as one empty string.
dns::Message as_written(dns::Message message) {
    for (dns::Question& question : message.questions) lower(question.name);
    for (auto* records : {&message.answers, &message.authorities, &message.additionals}) {
        for (dns::Record& record : *records) {
            lower(record.name);
            if (auto* name = std::get_if<dns::Name>(&record.data)) lower(*name);
            if (auto* srv = std::get_if<dns::Srv>(&record.data)) lower(srv->target);
            auto* txt = std::get_if<dns::Txt>(&record.data);
            if (txt && txt->strings.empty()) txt->strings.emplace_back();
        }
    }
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = dns::decode(std::span<const std::uint8_t>(data, size));
    if (!message) return 0;
    read_txt(*message);
    // A packet may hold what this codec refuses to write (over its size limit once names are
    // compressed differently, say); only what it writes has to read back.
    const auto encoded = dns::encode(*message);
    if (!encoded) return 0;
    const auto again = dns::decode(*encoded);
    vellumtide::fuzz::require(again && as_written(*again) == as_written(*message), "DNS message round trip");
    return 0;
}
