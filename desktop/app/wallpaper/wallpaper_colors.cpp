/*
 * Turns the desktop's look into one seed colour and returns the scheme made from it as JSON text.
 * Sources holds three callbacks, which system_sources fills from gsettings and the registry;
 * ColorReader asks them in order and falls through to the accent when no seed came out. Picture
 * and solid colours pass through a one-entry cache guarded by a mutex, while the accent is read
 * afresh each time. The calls can block on a child process, on image decoding or on another
 * thread's computation.
 */
#include "wallpaper/wallpaper_colors.hpp"

#include "image/image_coding.hpp"
#include "base/logging.hpp"

#include "vellumtide/core/palette/image_seed.hpp"
#include "vellumtide/core/palette/scheme.hpp"
#include "vellumtide/core/palette/scheme_json.hpp"
#include "vellumtide/windows/appearance.hpp"

#include <QProcess>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <variant>

namespace vellumtide::desktop::wallpaper {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view log_target = "vellumtide_desktop::wallpaper";

std::string text_of(core::palette::Colour c) {
    // Room for '#', six digits and the ending zero; masking to 24 bits keeps the number from
    // needing more digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(c & 0xFFFFFF));
    return text;
}

/// One GNOME setting's text through gsettings, with its quotes taken off; none without GNOME's tools.
std::optional<std::string> gnome_setting(const char* key) {
    QProcess run;
    run.start(QStringLiteral("gsettings"),
              {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"), QString::fromLatin1(key)});
    // A tool that isn't installed, fails or takes over three seconds ends here alike, and the
    // caller moves on to its next source.
    if (!run.waitForFinished(3000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        // The process is ended and waited for before the QProcess goes out of scope, since its
        // destructor would otherwise meet a child still running.
        run.kill();
        run.waitForFinished(1000);
        return std::nullopt;
    }
    QString value = QString::fromUtf8(run.readAllStandardOutput().left(8192)).trimmed();
    // gsettings prints strings in single quotes, so 'none' becomes none. The length check keeps a
    // lone quote from counting as both ends.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        value = value.mid(1, value.size() - 2);
    return value.toStdString();
}

std::optional<platform::windows::Registry> registry() {
    auto folder = platform::windows::default_registry_folder();
    if (!folder) return std::nullopt;
    return platform::windows::Registry(*folder);
}

}  // namespace

// Runs with m_cache_mutex held by read_colors. None means the picture couldn't be read or gave no
// seed, and read_colors caches that result too, so a broken file isn't decoded again until its
// path, time or size changes.
std::optional<std::uint32_t> ColorReader::seed_of(const Key& key) {
    if (const auto* solid = std::get_if<std::uint32_t>(&key)) {
        const core::palette::Colour one[] = {*solid};
        return core::palette::seed_from_pixels(one);
    }
    const auto& picture = std::get<PictureKey>(key);
    // Counted before loading, so a picture that fails to decode counts as well.
    ++m_decoded;
    const auto thumbnail = image::load_file(picture.path);
    if (!thumbnail) {
        logging::log(log_target, logging::Level::Debug, "can't read image colors",
                     {{"error", thumbnail.error().message}, {"path", picture.path.string()}});
        return std::nullopt;
    }
    std::vector<core::palette::Colour> pixels;
    pixels.reserve(thumbnail->pixels.size() / 3);
    // Three bytes make one pixel, red first: 0x12, 0x34, 0x56 become 0x123456. The bound skips an
    // incomplete group at the end.
    for (std::size_t i = 0; i + 2 < thumbnail->pixels.size(); i += 3)
        pixels.push_back(core::palette::Colour{thumbnail->pixels[i]} << 16 |
                         core::palette::Colour{thumbnail->pixels[i + 1]} << 8 | thumbnail->pixels[i + 2]);
    return core::palette::image_seed(pixels, thumbnail->width, thumbnail->height);
}

Sources system_sources(std::optional<std::uint32_t> desktop_accent) {
    return Sources{
        .picture = []() -> std::optional<fs::path> {
            // GNOME's picture where it names a file; its schema's default may name one this PC lacks.
            if (const auto uri = gnome_setting("picture-uri"); uri && !uri->empty()) {
                const QUrl url(QString::fromStdString(*uri));
                std::error_code ec;
                // A remote address or a file that's gone isn't an answer here; the registry value
                // is tried next.
                if (url.isLocalFile() && fs::is_regular_file(url.toLocalFile().toStdString(), ec))
                    return fs::path(url.toLocalFile().toStdString());
            }
            const auto reg = registry();
            if (!reg) return std::nullopt;
            const auto path = reg->get_string(platform::windows::Hive::CurrentUser, platform::windows::desktop_key,
                                              platform::windows::wallpaper_value);
            if (!path || path->empty()) return std::nullopt;
            return fs::path(*path);
        },
        .solid = []() -> std::optional<std::uint32_t> {
            // GNOME shows its background colour only when it shows no picture.
            if (gnome_setting("picture-options") != std::optional<std::string>("none")) return std::nullopt;
            const auto colour = gnome_setting("primary-color");
            if (!colour || colour->size() != 7 || (*colour)[0] != '#') return std::nullopt;
            std::uint32_t value = 0;
            if (std::sscanf(colour->c_str() + 1, "%6x", &value) != 1) return std::nullopt;
            return value;
        },
        .accent = [desktop_accent]() -> std::optional<std::uint32_t> {
            if (desktop_accent) return desktop_accent;
            const auto reg = registry();
            if (!reg) return std::nullopt;
            const auto value = platform::windows::read_dword(*reg, platform::windows::Hive::CurrentUser,
                                                             "Software\\Microsoft\\Windows\\DWM", "AccentColor");
            if (!value) return std::nullopt;
            // Stored red in the low byte, as window frames' colours are.
            return (*value & 0xFF) << 16 | (*value & 0xFF00) | (*value >> 16 & 0xFF);
        },
    };
}

std::optional<std::string> ColorReader::read_colors(const Sources& sources) {
    std::optional<Key> key;
    const auto picture = sources.picture ? sources.picture() : std::nullopt;
    // The solid colour is asked for only when no picture is named. A named picture that isn't a
    // regular file leaves the key empty, and the accent decides.
    if (picture && !picture->empty()) {
        std::error_code ec;
        // A folder, or a path that no longer names a file, is no wallpaper: the accent colour follows.
        if (fs::is_regular_file(*picture, ec)) {
            const auto written = fs::last_write_time(*picture, ec);
            // The size is read only if the time was, so the first error isn't overwritten. Either
            // failure leaves the key unset, because a half-known file can't be recognised later.
            const auto size = ec ? 0 : fs::file_size(*picture, ec);
            if (!ec) key = PictureKey{*picture, written, size};
        }
    } else if (const auto solid = sources.solid ? sources.solid() : std::nullopt) {
        key = *solid;
    }
    std::optional<core::palette::Colour> seed;
    if (key) {
        // Held while computing: a second reading of the same file waits and finds the first one's seed.
        std::lock_guard lock(m_cache_mutex);
        // Only the latest key is kept, so switching from picture A to B and back decodes A again.
        // Replacing a file under the same path changes its time or size and misses the cache.
        if (m_cached_key != key) {
            m_cached_seed = seed_of(*key);
            m_cached_key = key;
        }
        seed = m_cached_seed;
    }
    // The cache lock is already released, so a slow accent source doesn't hold up other readers.
    if (!seed && sources.accent) seed = sources.accent();
    logging::log(log_target, logging::Level::Debug, "wallpaper colors", {{"seed", seed ? text_of(*seed) : ""}});
    if (!seed) return std::nullopt;
    return core::palette::scheme_json(core::palette::scheme_from_seed(*seed)).dump();
}

}  // namespace vellumtide::desktop::wallpaper
