/*
 * Works out a colour scheme from an image file and remembers the result by path. `colors_or_start`
 * answers from the cache or starts a detached thread that runs `colors`, which decodes, picks a
 * seed colour and stores the scheme's JSON. `m_mutex` guards the cache and the pending set but is
 * never held while decoding.
 */
#include "media/artwork_colors.hpp"

#include "base/logging.hpp"

#include "vellumtide/core/palette/image_seed.hpp"
#include "vellumtide/core/palette/scheme.hpp"
#include "vellumtide/core/palette/scheme_json.hpp"

#include <QImage>
#include <QString>

#include <thread>
#include <vector>

namespace vellumtide::desktop::media {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::media";
/// Past this many files the kept schemes are all dropped: artwork changes with every track.
constexpr std::size_t max_kept = 64;

}  // namespace

ArtworkColors::ArtworkColors(std::function<void()> ready) : m_ready(std::move(ready)) {}

std::string ArtworkColors::colors(const std::filesystem::path& file) {
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_cache.find(file); found != m_cache.end()) return found->second;
    }
    std::string text;
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) {
        logging::log(log_target, logging::Level::Debug, "can't read artwork colors", {{"path", file.string()}});
    } else {
        // Decoded small: the seed looks at a hundred pixels a side at most.
        if (image.width() > 224 || image.height() > 224) image = image.scaled(224, 224, Qt::KeepAspectRatio);
        // With this format each scan line is an array of 32-bit `QRgb` values, which the cast
        // below relies on. The mask then drops the top byte: 0xFF336699 becomes 0x336699.
        image = image.convertToFormat(QImage::Format_RGB32);
        std::vector<core::palette::Colour> pixels;
        pixels.reserve(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) pixels.push_back(static_cast<core::palette::Colour>(line[x] & 0xFFFFFFu));
        }
        if (const auto seed = core::palette::image_seed(pixels, static_cast<std::size_t>(image.width()),
                                                        static_cast<std::size_t>(image.height())))
            text = core::palette::scheme_json(core::palette::scheme_from_seed(*seed)).dump();
    }
    // An empty text is stored too, so an image that gave no scheme isn't decoded again while its
    // entry lasts.
    std::lock_guard lock(m_mutex);
    // Checked before the insert: the 65th file still fits, and the 66th clears the map and starts
    // it again with itself.
    if (m_cache.size() > max_kept) m_cache.clear();
    m_cache[file] = text;
    return text;
}

std::string ArtworkColors::colors_or_start(const std::filesystem::path& file) {
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_cache.find(file); found != m_cache.end()) return found->second;
        // A failed insert means a worker already has this file; its `m_ready` call will serve this
        // caller as well.
        if (!m_pending.insert(file).second) return {};
    }
    std::thread([self = shared_from_this(), file] {
        (void)self->colors(file);
        {
            // Erased only after `colors` has filled the cache; the other way round, a call in
            // between would start a second worker.
            std::lock_guard lock(self->m_mutex);
            self->m_pending.erase(file);
        }
        // Called without the lock, so the callback may ask for colours itself. It runs after a
        // failed decode too.
        if (self->m_ready) self->m_ready();
    }).detach();
    return {};
}

}  // namespace vellumtide::desktop::media
