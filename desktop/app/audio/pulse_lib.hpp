#pragma once
// PulseAudio's client libraries (libpulse, libpulse-simple), opened on the first request to the sound server
// rather than by the loader at start: libpulse brings in some twenty libraries of its own (sound files and their
// codecs), and binding them cost a large part of a bare start. Every entry point is looked up once, on that first
// request; a library that is missing or lacks one leaves the PC without sound, as a missing server does.

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/simple.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <expected>
#include <string>

namespace vellumtide::desktop::audio::pulse_lib {

// Each function the program calls, named without its "pa_" prefix.
#define VT_PULSE_ENTRY_POINTS(X)                                                                                     \
    X(context_connect) X(context_disconnect) X(context_errno) X(context_get_server) X(context_get_server_info)      \
    X(context_get_sink_info_by_name) X(context_get_sink_info_list) X(context_get_source_info_by_name)              \
    X(context_get_state) X(context_load_module) X(context_new) X(context_rttime_new) X(context_rttime_restart)      \
    X(context_set_sink_mute_by_name) X(context_set_sink_volume_by_name) X(context_set_state_callback)               \
    X(context_unload_module) X(context_unref) X(cvolume_avg) X(cvolume_set) X(operation_get_state)                  \
    X(operation_cancel) X(operation_unref) X(rtclock_now) X(sample_spec_valid) X(stream_connect_playback) X(stream_disconnect)          \
    X(stream_get_state) X(stream_new) X(stream_set_state_callback) X(stream_set_underflow_callback)                 \
    X(stream_set_write_callback) X(stream_unref) X(stream_writable_size) X(stream_write) X(strerror)                \
    X(threaded_mainloop_free) X(threaded_mainloop_get_api) X(threaded_mainloop_lock) X(threaded_mainloop_new)       \
    X(threaded_mainloop_signal) X(threaded_mainloop_start) X(threaded_mainloop_stop) X(threaded_mainloop_unlock)    \
    X(threaded_mainloop_wait)
#define VT_PULSE_SIMPLE_ENTRY_POINTS(X) X(simple_free) X(simple_new) X(simple_read)

/// The libraries' functions, typed by their own headers' declarations.
struct EntryPoints {
#define VT_PULSE_FIELD(name) decltype(&::pa_##name) name = nullptr;
    VT_PULSE_ENTRY_POINTS(VT_PULSE_FIELD)
    VT_PULSE_SIMPLE_ENTRY_POINTS(VT_PULSE_FIELD)
#undef VT_PULSE_FIELD
};

/// Every entry point, all of them found; otherwise why the libraries can't be used. The first call opens the
/// libraries (any thread may make it; the others wait for it) and every later one returns the same answer.
[[nodiscard]] const std::expected<EntryPoints, std::string>& load();

}  // namespace vellumtide::desktop::audio::pulse_lib
