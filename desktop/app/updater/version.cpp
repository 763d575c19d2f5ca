/*
 * Parses version texts, orders them, and builds the updater's decisions on that order. Text is cut
 * into views, digits go through one strict number check, and comparison moves from the three
 * numbers to the pre-release identifiers. Nightly detection reuses the same parser, and it also
 * supplies the default channel when no choice is stored. ChannelChoice shares its state between
 * threads under two separate mutexes, one for the channel and one for the re-check flag. The two
 * functions at the end run against persistent data: the last-version file and the settings store.
 */
#include "updater/version.hpp"

#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "base/settings.hpp"

#include "vellumtide/encoding/utf8.hpp"
#include "vellumtide/files/atomic_file.hpp"
#include "vellumtide/files/local_file.hpp"

#include <charconv>
#include <utility>
#include <vector>

namespace vellumtide::desktop::updater {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::updater";

/// Digits only, non-empty, fitting 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow through ec; 18446744073709551616, one past the 64-bit maximum,
    // gives none instead of a wrapped value.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Two numbers compare by value, so 9 is below 17 although "17" sorts first as text. A number is
// below a word: "1" comes before "rc".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const auto na = number(a);
    const auto nb = number(b);
    if (na && nb) return *na <=> *nb;
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    // Byte by byte; a prefix sorts first.
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// The result holds at least one entry: a text without a dot is its own single identifier, and
// "a..b" gives "a", an empty one and "b". The views point into the caller's text.
std::vector<std::string_view> identifiers(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        const auto dot = text.find('.');
        out.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return out;
        text = text.substr(dot + 1);
    }
}

// The first differing pair decides: "nightly.9" against "nightly.17" ties on the word, then 9 is
// less than 17. With all shared pairs equal, "rc" is below "rc.1".
std::strong_ordering compare_pre_releases(std::string_view a, std::string_view b) {
    const auto ia = identifiers(a);
    const auto ib = identifiers(b);
    for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
        if (const auto o = compare_identifiers(ia[i], ib[i]); o != 0) return o;
    }
    // The list that ran out first is the smaller.
    return ia.size() <=> ib.size();
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
    // Build metadata goes first, so a '-' inside it isn't taken for the start of a pre-release:
    // "1.2.0+a-b" is read as "1.2.0".
    text = text.substr(0, text.find('+'));
    ParsedVersion out;
    // Only the first '-' splits, so "1.2.0-rc-1" keeps "rc-1" whole. A dash with nothing after it
    // is refused.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        out.pre_release = text.substr(dash + 1);
        if (out.pre_release->empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t count = 0;
    // "1.2" leaves after two parts with patch still 0. "1.2.3." comes round once more with an
    // empty rest and stops at the count check, which also keeps the write below inside the array.
    while (true) {
        const auto dot = text.find('.');
        if (count == 3) return std::nullopt;  // a fourth part, even an empty one
        const auto value = number(text.substr(0, dot));
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos) break;
        text = text.substr(dot + 1);
    }
    if (count < 2) return std::nullopt;
    out.major = parts[0];
    out.minor = parts[1];
    out.patch = parts[2];
    return out;
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    const auto pa = parse_version(a);
    const auto pb = parse_version(b);
    if (!pa || !pb) return std::nullopt;
    if (const auto o = pa->major <=> pb->major; o != 0) return o;
    if (const auto o = pa->minor <=> pb->minor; o != 0) return o;
    if (const auto o = pa->patch <=> pb->patch; o != 0) return o;
    // With equal numbers a release outranks its pre-releases: "0.2.0" is above "0.2.0-nightly.17".
    if (!pa->pre_release && !pb->pre_release) return std::strong_ordering::equal;
    if (!pa->pre_release) return std::strong_ordering::greater;
    if (!pb->pre_release) return std::strong_ordering::less;
    return compare_pre_releases(*pa->pre_release, *pb->pre_release);
}

// A missing order never equals greater, so a text that doesn't parse makes the answer false rather
// than an error.
bool is_newer(std::string_view a, std::string_view b) { return compare_versions(a, b) == std::strong_ordering::greater; }

std::optional<std::uint32_t> nightly_number(std::string_view version) {
    const auto parsed = parse_version(version);
    if (!parsed || !parsed->pre_release) return std::nullopt;
    constexpr std::string_view word = "nightly.";
    if (!parsed->pre_release->starts_with(word)) return std::nullopt;
    // The rest must be one plain number: "nightly.17.2" fails on its dot, and "nightly." fails
    // because nothing is left.
    const auto n = number(parsed->pre_release->substr(word.size()));
    if (!n || *n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::string version_label(std::string_view version, const std::optional<std::string>& name,
                          const Translate& translate) {
    const auto n = nightly_number(version);
    if (!n) return std::string(version);
    if (!name) {
        const std::string args[] = {std::to_string(*n)};
        return i18n::fill_args(translate("Updater", "Nightly %1"), args);
    }
    const std::string args[] = {std::to_string(*n), *name};
    return i18n::fill_args(translate("Updater", "Nightly %1 (%2)"), args);
}

std::optional<UpdateChannel> parse_channel(std::string_view text) {
    const std::string_view trimmed = platform::encoding::utf8::trim(text);
    if (trimmed == "stable") return UpdateChannel::Stable;
    if (trimmed == "nightly") return UpdateChannel::Nightly;
    return std::nullopt;
}

std::string_view channel_name(UpdateChannel channel) {
    return channel == UpdateChannel::Nightly ? "nightly" : "stable";
}

bool ChannelChoice::nightly_channel() const {
    {
        std::lock_guard lock(m_channel_mutex);
        if (m_chosen) return *m_chosen == UpdateChannel::Nightly;
    }
    // Reached only while no channel is chosen. The running version is a constant, so it's read
    // after the lock is released.
    return nightly_number(running_version).has_value();
}

std::optional<UpdateChannel> ChannelChoice::store_channel(UpdateChannel channel) {
    std::lock_guard lock(m_channel_mutex);
    return std::exchange(m_chosen, channel);
}

void ChannelChoice::request_recheck() {
    {
        std::lock_guard lock(m_recheck_mutex);
        // Set under the mutex so that a waiter between testing the flag and falling asleep can't
        // miss the wake-up.
        m_recheck_raised = true;
    }
    m_recheck_signal.notify_all();
}

bool ChannelChoice::wait_for_recheck(std::chrono::steady_clock::time_point wake_at) {
    std::unique_lock lock(m_recheck_mutex);
    // The predicate returns at once for a signal raised before the wait, and puts the thread back
    // to sleep after a spurious wake-up.
    m_recheck_signal.wait_until(lock, wake_at, [this] { return m_recheck_raised; });
    // Testing and lowering happen under one lock, so a raised signal is taken by one waiter.
    // Requests made before it's taken merge into one.
    return std::exchange(m_recheck_raised, false);
}

std::optional<std::string> note_running_version(const std::filesystem::path& data_dir, std::string_view version) {
    const auto file = data_dir / last_version_file_name;
    std::optional<std::string> previous;
    // A version text: a longer file is not what this program wrote, and is set aside.
    if (const auto text = platform::files::read_kept(file, {.max_bytes = 4096, .aside_suffix = ".bad"});
        text && platform::encoding::utf8::is_valid(*text))
        previous = std::string(platform::encoding::utf8::trim(*text));
    // An absent previous version never equals the running one, so a first start goes on to write
    // the file.
    if (previous == version) return std::nullopt;
    if (auto saved = platform::files::save_atomically(file, version); !saved) {
        logging::log(log_target, logging::Level::Warn, "can't note the running version",
                     {{"error", platform::files::describe(saved.error())}});
    }
    // After a move from 0.1.4 to 0.1.5 this returns "0.1.4". A downgrade or an unreadable old
    // version has rewritten the file but returns none.
    if (previous && is_newer(version, *previous)) return previous;
    return std::nullopt;
}

UpdateChannel settle_update_channel(settings::Store& settings, std::string_view version) {
    // A stored choice wins over the kind of build, so a nightly build set to "stable" follows
    // stable.
    if (const auto stored = parse_channel(settings.load().update_channel)) return *stored;
    // A nightly build keeps offering nightly builds, as it did before the choice was stored.
    const UpdateChannel chosen = nightly_number(version) ? UpdateChannel::Nightly : UpdateChannel::Stable;
    if (auto saved = settings.update([&](settings::Settings& s) { s.update_channel = std::string(channel_name(chosen)); });
        !saved)
        logging::log(logging::desktop_target, logging::Level::Warn, "can't save settings",
                     {{"error", saved.error().message}});
    return chosen;
}

}  // namespace vellumtide::desktop::updater
