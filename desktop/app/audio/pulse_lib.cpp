#include "audio/pulse_lib.hpp"

#include <dlfcn.h>

namespace vellumtide::desktop::audio::pulse_lib {

namespace {

// Both have kept this major version since they were first released; the link would have asked for the same.
constexpr const char* pulse_soname = "libpulse.so.0";
constexpr const char* simple_soname = "libpulse-simple.so.0";

std::string dl_error() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

std::expected<EntryPoints, std::string> open_libraries() {
    // Kept open for the rest of the program: the server's thread and the streams call into them to the end.
    void* pulse = dlopen(pulse_soname, RTLD_LAZY | RTLD_LOCAL);
    if (pulse == nullptr) return std::unexpected("can't load " + std::string(pulse_soname) + ": " + dl_error());
    void* simple = dlopen(simple_soname, RTLD_LAZY | RTLD_LOCAL);
    if (simple == nullptr) return std::unexpected("can't load " + std::string(simple_soname) + ": " + dl_error());
    EntryPoints found;
    std::string missing;
    const auto find = [&missing](void* library, const char* library_name, const char* name) -> void* {
        void* symbol = dlsym(library, name);
        if (symbol == nullptr && missing.empty()) missing = std::string(library_name) + " lacks " + name;
        return symbol;
    };
#define VT_PULSE_FIND(name) found.name = reinterpret_cast<decltype(found.name)>(find(pulse, pulse_soname, "pa_" #name));
    VT_PULSE_ENTRY_POINTS(VT_PULSE_FIND)
#undef VT_PULSE_FIND
#define VT_PULSE_FIND(name) \
    found.name = reinterpret_cast<decltype(found.name)>(find(simple, simple_soname, "pa_" #name));
    VT_PULSE_SIMPLE_ENTRY_POINTS(VT_PULSE_FIND)
#undef VT_PULSE_FIND
    if (!missing.empty()) return std::unexpected(missing);
    return found;
}

}  // namespace

const std::expected<EntryPoints, std::string>& load() {
    static const std::expected<EntryPoints, std::string> loaded = open_libraries();
    return loaded;
}

}  // namespace vellumtide::desktop::audio::pulse_lib
