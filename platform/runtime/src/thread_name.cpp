#include "vellumtide/runtime/thread_name.hpp"

#include <pthread.h>

#include <array>

namespace vellumtide::platform::runtime {

std::string os_thread_name(std::string_view name) {
    if (name.size() <= os_thread_name_limit) {
        return std::string(name);
    }
    std::size_t cut = os_thread_name_limit;
    // Step back over continuation bytes (10xxxxxx) so the cut lands on the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
    const std::string cut = os_thread_name(name);
    (void)pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
    std::array<char, 64> buffer{};
    if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) {
        return {};
    }
    return std::string(buffer.data());
}

}  // namespace vellumtide::platform::runtime
