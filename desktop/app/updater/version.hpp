#pragma once
// Versions as the updater reads them: the grammar of a version text, which of two is newer, nightly builds and
// their labels, the two update channels and the choice a process follows with its re-check signal, and the
// "last-version" file that tells a start that the program was updated since the one before.

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellumtide::desktop::settings {
class Store;
}

namespace vellumtide::desktop::updater {

/// The version this program was built as; the same text everywhere (feed checks, the user agent, notices).
inline constexpr std::string_view running_version = "0.1.5";
/// The file in the data folder that holds the version that ran last, as plain bytes without a line end.
inline constexpr std::string_view last_version_file_name = "last-version";

struct ParsedVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    /// Everything after the first '-' up to the build metadata; none without a '-'. Points into the parsed text.
    std::optional<std::string_view> pre_release;
    bool operator==(const ParsedVersion&) const = default;
};

enum class UpdateChannel { Stable, Nightly };

/// Looks a text up in the installed catalogues: (context, source text) to the translation or the source.
using Translate = std::function<std::string(std::string_view context, std::string_view text)>;

/// "major.minor[.patch][-pre][+build]" with numbers of ASCII digits that fit 64 bits; none otherwise.
[[nodiscard]] std::optional<ParsedVersion> parse_version(std::string_view text);
/// The order of `a` against `b` (pre-releases below their release, identifiers as semantic versions compare
/// them, build metadata ignored); none when either does not parse.
[[nodiscard]] std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);
/// True when `a` parses, `b` parses and `a` is the newer.
[[nodiscard]] bool is_newer(std::string_view a, std::string_view b);
/// The build number of a nightly version ("0.2.0-nightly.17" gives 17); none for any other text.
[[nodiscard]] std::optional<std::uint32_t> nightly_number(std::string_view version);
/// What the interface shows for an offered version: the version itself, or "Nightly %1" / "Nightly %1 (%2)"
/// (context "Updater") for a nightly build with its display name.
[[nodiscard]] std::string version_label(std::string_view version, const std::optional<std::string>& name,
                                        const Translate& translate);

/// Exactly "stable" or "nightly" once white space is trimmed; none for any other text.
[[nodiscard]] std::optional<UpdateChannel> parse_channel(std::string_view text);
[[nodiscard]] std::string_view channel_name(UpdateChannel channel);

/// The channel a process follows and the signal that makes its automatic updater look again: one per process,
/// made by whoever runs the updater (the program's updater, a service run) and handed to what reads or sets them.
class ChannelChoice {
public:
    /// Whether nightly builds are offered: the channel chosen, or while none is, whether the running version is
    /// itself a nightly build. Any thread.
    [[nodiscard]] bool nightly_channel() const;
    /// Stores the channel followed from now on; the previous choice (none while unset). Any thread.
    std::optional<UpdateChannel> store_channel(UpdateChannel channel);

    /// Raises the re-check signal and wakes every waiter; it stays raised until a waiter takes it. Any thread.
    void request_recheck();
    /// Waits until the re-check signal is raised or `wake_at` passes; true (and the signal lowered) when raised.
    [[nodiscard]] bool wait_for_recheck(std::chrono::steady_clock::time_point wake_at);

private:
    mutable std::mutex m_channel_mutex;
    std::optional<UpdateChannel> m_chosen;
    std::mutex m_recheck_mutex;
    std::condition_variable m_recheck_signal;
    bool m_recheck_raised = false;
};

/// On each start: the version that ran before when the running one is newer than it, none otherwise. Rewrites
/// the file when it does not hold the running version (a failed write is logged, the start goes on).
[[nodiscard]] std::optional<std::string> note_running_version(const std::filesystem::path& data_dir,
                                                              std::string_view version = running_version);

/// The channel the default data folder follows: the stored `updateChannel` when it names one; otherwise (unset
/// included) "nightly" for a nightly `version`, else "stable", stored in the settings file then (WARN "can't save
/// settings" {error} when that fails; the channel is followed all the same).
[[nodiscard]] UpdateChannel settle_update_channel(settings::Store& settings,
                                                  std::string_view version = running_version);

}  // namespace vellumtide::desktop::updater
