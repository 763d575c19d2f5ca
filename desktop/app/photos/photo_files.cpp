/*
 * Cleans up file names received from a phone, finds free names, moves files, and pairs each
 * transfer's wanted action with the files that arrive. In PhotoTransfers, expect and completed can
 * come in either order: the first leaves its half in m_pending or m_arrived, and the second takes
 * it out and returns both as a Run for the caller to carry out. One mutex guards all the maps, and
 * times come from the caller, so every call must use the same clock.
 */
#include "photos/photo_files.hpp"

#include <QChar>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vellumtide::desktop::photos {

namespace fs = std::filesystem;

namespace {

bool forbidden(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    return c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
}

// Windows reserves device names whatever their case or extension, so only the upper-cased part
// before the first dot counts: "lpt1.jpg" gives "LPT1" and matches, while "COM10" has five
// characters and doesn't.
bool reserved(const QString& name) {
    const QString stem = name.section(u'.', 0, 0).toUpper();
    static const QStringList plain{"CON", "PRN", "AUX", "NUL"};
    if (plain.contains(stem)) return true;
    return stem.size() == 4 && (stem.startsWith(u"COM") || stem.startsWith(u"LPT")) && stem[3] >= u'0' && stem[3] <= u'9';
}

/// A dot after the first character: the name has an extension.
bool has_extension(const QString& name) { return name.lastIndexOf(u'.') > 0; }

}  // namespace

std::string safe_file_name(std::string_view given, std::string_view default_extension) {
    QString name = QString::fromUtf8(given.data(), static_cast<qsizetype>(given.size()));
    // Both separators count, whichever comes last: "DCIM/a\b.jpg" has them at 4 and 6 and leaves
    // "b.jpg". With neither, the maximum is -1 and the name stays whole.
    if (const auto slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')); slash >= 0) name = name.mid(slash + 1);
    std::u32string scalars = name.toStdU32String();
    for (auto& c : scalars) {
        if (forbidden(c)) c = U'_';
    }
    QString cleaned = QString::fromStdU32String(scalars).simplified();
    while (!cleaned.isEmpty() && (cleaned.front() == u'.' || cleaned.front() == u' ')) cleaned.remove(0, 1);
    while (!cleaned.isEmpty() && (cleaned.back() == u'.' || cleaned.back() == u' ')) cleaned.chop(1);
    // Counted in code points, so the cut can't split a surrogate pair. It can take the extension
    // off, which is why the extension test comes later.
    if (const auto kept = cleaned.toStdU32String(); kept.size() > 120) cleaned = QString::fromStdU32String(kept.substr(0, 120));
    // Has to follow the trimming, which can expose a reserved name: ".nul" becomes "nul" and then
    // "_nul".
    if (reserved(cleaned)) cleaned.prepend(u'_');
    if (cleaned.isEmpty()) cleaned = QStringLiteral("photo");
    if (!has_extension(cleaned)) {
        QString extension = QString::fromUtf8(default_extension.data(), static_cast<qsizetype>(default_extension.size()));
        while (extension.startsWith(u'.')) extension.remove(0, 1);
        if (extension.isEmpty()) extension = QStringLiteral("jpg");
        cleaned += QStringLiteral(".") + extension;
    }
    return cleaned.toStdString();
}

fs::path unique_file_path(const fs::path& folder, std::string_view name) {
    // Any error reading a candidate's entry counts as free.
    const auto free = [](const fs::path& candidate) {
        std::error_code ec;
        // Doesn't follow links, so a link whose target is gone still counts as a taken name.
        const auto status = fs::symlink_status(candidate, ec);
        return ec || status.type() == fs::file_type::not_found;
    };
    fs::path first = folder / fs::path(std::string(name));
    if (free(first)) return first;
    const std::string whole(name);
    std::string stem = whole;
    std::string extension;
    // Splits at the last dot: "a.b.jpg" is retried as "a.b (2).jpg". A leading dot isn't a split
    // point, so ".x" becomes ".x (2)".
    if (const auto dot = whole.rfind('.'); dot != std::string::npos && dot > 0 && whole != "..") {
        stem = whole.substr(0, dot);
        extension = whole.substr(dot + 1);
    }
    const auto numbered = [&](const std::string& n) {
        return folder / fs::path(stem + " (" + n + ")" + (extension.empty() ? std::string() : "." + extension));
    };
    for (int n = 2; n <= 9999; ++n) {
        auto candidate = numbered(std::to_string(n));
        if (free(candidate)) return candidate;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return numbered(std::to_string(std::max<long long>(ns, 0)));
}

std::expected<void, std::error_code> move_file(const fs::path& from, const fs::path& to) {
    if (from.lexically_normal() == to.lexically_normal()) return {};
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    ec.clear();
    // Tried after any failed rename, not just one across file systems. The source is deleted only
    // once the copy has succeeded, so a failed copy leaves it where it was.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec);
    fs::remove(from, ec);
    return {};
}

std::string display_folder(const fs::path& folder, const fs::path& home) {
    if (!home.empty()) {
        const auto relative = folder.lexically_normal().lexically_relative(home.lexically_normal());
        const auto text = relative.string();
        // Home itself gives "." and a folder beside it starts with "..", so both are named whole,
        // as is one on another drive, where the relative path is empty.
        if (!relative.empty() && text != "." && !text.starts_with("..")) return text;
    }
    return folder.string();
}

std::string kept_extension(const fs::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    if (name == ".." || dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "jpg";
    return name.substr(dot + 1);
}

// The caller must hold m_mutex. An entry goes once its full span has passed: a quiet mark set at
// 1,000 goes at 61,000. One dated later than now stays. m_pending carries no times and isn't aged.
void PhotoTransfers::expire(std::int64_t now) {
    const auto old = [now](std::int64_t at, std::int64_t span) { return at <= now && now - at >= span; };
    std::erase_if(m_quiet, [&](const auto& e) { return old(e.second, quiet_ms); });
    std::erase_if(m_hidden, [&](const auto& e) { return old(e.second, hidden_ms); });
    std::erase_if(m_abandoned, [&](const auto& e) { return old(e.second, hidden_ms); });
    std::erase_if(m_arrived, [&](const auto& e) { return old(e.second.first, quiet_ms); });
}

namespace {
/// Drops the oldest entries beyond the bound.
template <typename Map, typename TimeOf>
void bound(Map& map, std::size_t most, TimeOf time_of) {
    // Each removal scans the whole map, but callers add at most one entry before calling, so a
    // full map of 512 grows to 513 and loses one.
    while (map.size() > most) {
        auto oldest = std::ranges::min_element(map, {}, [&](const auto& e) { return time_of(e.second); });
        map.erase(oldest);
    }
}
}  // namespace

std::optional<PhotoTransfers::Run> PhotoTransfers::expect(const std::string& transfer, PhotoFileAction action,
                                                          std::int64_t now) {
    std::lock_guard lock(m_mutex);
    // Runs before the lookup below, so files that waited a minute or more are gone and the action
    // is stored as if nothing had arrived.
    expire(now);
    const bool quiet = !std::holds_alternative<action::Keep>(action);
    const bool hidden = std::holds_alternative<action::Copy>(action) || std::holds_alternative<action::Cache>(action);
    if (quiet) m_quiet[transfer] = now;
    if (hidden) m_hidden[transfer] = now;
    bound(m_quiet, max_entries, [](std::int64_t t) { return t; });
    bound(m_hidden, max_entries, [](std::int64_t t) { return t; });
    if (auto found = m_arrived.find(transfer); found != m_arrived.end()) {
        Run run{std::move(action), std::move(found->second.second)};
        m_arrived.erase(found);
        return run;
    }
    m_pending.insert_or_assign(transfer, std::move(action));
    while (m_pending.size() > max_entries) m_pending.erase(m_pending.begin());
    return std::nullopt;
}

std::optional<PhotoTransfers::Run> PhotoTransfers::completed(const std::string& transfer,
                                                             std::vector<fs::path> files, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_quiet, [&](const auto& e) { return e.second <= now && now - e.second >= quiet_ms; });
    auto found = m_pending.find(transfer);
    if (found == m_pending.end()) {
        m_arrived.insert_or_assign(transfer, std::make_pair(now, std::move(files)));
        bound(m_arrived, max_entries, [](const auto& e) { return e.first; });
        return std::nullopt;
    }
    Run run{std::move(found->second), std::move(files)};
    m_pending.erase(found);
    // Starts a fresh minute at completion. For a transfer registered at 0 and finished at 300,000
    // the first mark has long expired, and the pending entry that kept is_quiet true has just been
    // erased.
    if (!std::holds_alternative<action::Keep>(run.action)) m_quiet[transfer] = now;
    return run;
}

bool PhotoTransfers::dropped(const std::string& transfer) {
    std::lock_guard lock(m_mutex);
    return m_pending.erase(transfer) > 0;
}

// Taking the hidden mark off makes is_hidden false, while the abandoned entry is enough by itself
// to keep is_quiet true.
void PhotoTransfers::abandon(const std::string& transfer, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    m_pending.erase(transfer);
    m_hidden.erase(transfer);
    m_abandoned[transfer] = now;
    bound(m_abandoned, max_entries, [](std::int64_t t) { return t; });
}

bool PhotoTransfers::take_abandoned(const std::string& transfer) {
    std::lock_guard lock(m_mutex);
    return m_abandoned.erase(transfer) > 0;
}

// A pending action counts as well as a mark, so a transfer that takes longer than a minute stays
// quiet while its action waits.
bool PhotoTransfers::is_quiet(const std::string& transfer) const {
    std::lock_guard lock(m_mutex);
    if (m_quiet.contains(transfer) || m_abandoned.contains(transfer)) return true;
    const auto found = m_pending.find(transfer);
    return found != m_pending.end() && !std::holds_alternative<action::Keep>(found->second);
}

bool PhotoTransfers::is_hidden(const std::string& transfer) const {
    std::lock_guard lock(m_mutex);
    return m_hidden.contains(transfer);
}

}  // namespace vellumtide::desktop::photos
