/*
 * Reads and changes the default output over a connection that each call opens and drops at its
 * end. The plain reads turn a failure into an empty answer, while `deck_audio` passes on errors
 * from connecting or listing and tolerates the rest. The changes connect through `speaker`, and
 * both listings share `order_outputs`, which needs no server.
 */
#include "audio/volume.hpp"

#include "base/os_text.hpp"

#include <algorithm>

namespace vellumtide::desktop::audio::volume {

namespace {

constexpr std::string_view default_sink = "@DEFAULT_SINK@";

std::string trimmed(std::string_view text) { return std::string(ascii_trim(text, " \t\r\n")); }

// Only a failed connection gets the prefix; errors from later requests reach the caller as the
// server gave them.
SoundResult<std::unique_ptr<Server>> speaker() {
    auto server = Server::connect();
    if (!server) return std::unexpected(server.error().prefixed("no speaker device: "));
    return server;
}

}  // namespace

std::vector<OutputDevice> order_outputs(const std::vector<Sink>& sinks, const std::string& default_name) {
    std::vector<OutputDevice> out;
    for (const auto& sink : sinks) {
        // The name becomes the id, so a sink without one could not be picked.
        if (sink.name.empty()) continue;
        auto name = trimmed(sink.description);
        out.push_back({sink.name, name.empty() ? std::string("Speakers") : std::move(name),
                       !default_name.empty() && sink.name == default_name});
    }
    // The sort is stable, so outputs of equal name keep the server's order. With "Zed" as default,
    // "Zed", "Amp", "amp" is the result: capitals sort before small letters.
    std::ranges::stable_sort(out, [](const OutputDevice& a, const OutputDevice& b) {
        if (a.is_default != b.is_default) return a.is_default;
        return a.name < b.name;
    });
    return out;
}

std::optional<Level> state() {
    auto server = Server::connect();
    if (!server) return std::nullopt;
    auto sink = (*server)->sink(default_sink);
    if (!sink) return std::nullopt;
    return Level{sink->volume, sink->muted};
}

SoundResult<DeckAudio> deck_audio() {
    auto server = Server::connect();
    if (!server) return std::unexpected(server.error());
    auto sinks = (*server)->sinks();
    if (!sinks) return std::unexpected(sinks.error());
    DeckAudio audio;
    audio.outputs = order_outputs(*sinks, (*server)->default_sink().value_or(std::string()));
    // If this read fails, the output stays at level 0 and unmuted, and the listing is still
    // returned.
    if (auto sink = (*server)->sink(default_sink)) audio.output = Level{sink->volume, sink->muted};
    // A failed read and a missing microphone both end as none.
    audio.mic_muted = (*server)->source_muted("@DEFAULT_SOURCE@").value_or(std::nullopt);
    return audio;
}

std::vector<OutputDevice> output_devices() {
    auto server = Server::connect();
    if (!server) return {};
    auto sinks = (*server)->sinks();
    if (!sinks) return {};
    return order_outputs(*sinks, (*server)->default_sink().value_or(std::string()));
}

SoundResult<void> set_level(unsigned percent) {
    auto server = speaker();
    if (!server) return std::unexpected(server.error());
    // Capped before narrowing: 300 cast straight to eight bits would become 44.
    return (*server)->set_sink_volume(default_sink, static_cast<std::uint8_t>(std::min(percent, 100U)));
}

SoundResult<void> set_muted(bool muted) {
    auto server = speaker();
    if (!server) return std::unexpected(server.error());
    return (*server)->set_sink_mute(default_sink, muted);
}

SoundResult<bool> toggle_mute() {
    auto server = speaker();
    if (!server) return std::unexpected(server.error());
    auto sink = (*server)->sink(default_sink);
    if (!sink) return std::unexpected(sink.error());
    if (auto set = (*server)->set_sink_mute(default_sink, !sink->muted); !set) return std::unexpected(set.error());
    // `sink` still holds the state read before the change, so its opposite is the new one.
    return !sink->muted;
}

}  // namespace vellumtide::desktop::audio::volume
