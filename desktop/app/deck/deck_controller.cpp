/*
 * Backs the deck page in QML: edits go to a deck store through the `deck::` functions, and
 * `refresh` then rebuilds the shown properties from that store. The same `refresh` also runs from
 * a timer while the page is active and, when built with a desktop context, from the core host's
 * deck changes. Testing a tile is the exception: it runs on a thread of its own and posts its
 * success back to this object.
 */
#include "deck/deck_controller.hpp"

#include "bridge/app.hpp"
#include "bridge/listeners.hpp"
#include "core_host/context.hpp"
#include "deck/deck_store.hpp"
#include "deck/editor.hpp"
#include "qt/engine_parts.hpp"
#include "qt/thread_handle.hpp"
#include "base/threads.hpp"
#include "qt/store_value.hpp"

#include <QUrl>
#include <QVariantMap>

#include <utility>

#include <spdlog/spdlog.h>

namespace vellumtide::desktop::qt {

namespace {

namespace d = core::deck;

std::string s(const QString& text) { return text.toStdString(); }
// The length comes from the view, so the text needs no terminating null.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Flattens the rows into maps for QML. The keys are plain strings that the compiler can't check,
// so rename one only together with whatever reads it.
QVariantList pages_of(const std::vector<deck::PageRow>& rows) {
    QVariantList pages;
    pages.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& page : rows) {
        QVariantList tiles;
        tiles.reserve(static_cast<qsizetype>(page.tiles.size()));
        for (const auto& t : page.tiles) {
            tiles.push_back(QVariantMap{{"id", q(t.id)},
                                        {"label", q(t.label)},
                                        {"icon", q(t.icon)},
                                        {"color", q(t.color)},
                                        {"kind", q(t.kind)},
                                        {"param", q(t.param)},
                                        {"ctrl", t.ctrl},
                                        {"alt", t.alt},
                                        {"shift", t.shift},
                                        {"win", t.win},
                                        {"status", q(t.status)},
                                        {"subtitle", q(t.subtitle)}});
        }
        pages.push_back(QVariantMap{{"id", q(page.id)}, {"name", q(page.name)}, {"tiles", tiles}});
    }
    return pages;
}

}  // namespace

DeckController::DeckController(QObject* parent) : DeckController(nullptr, parent) {}

// Without a store the controller makes its own, so edits then reach no other holder of a deck
// store.
DeckController::DeckController(std::shared_ptr<deck::DeckStore> store, QObject* parent)
    : QObject(parent), m_store(store ? std::move(store) : std::make_shared<deck::DeckStore>()) {
    // Only the interval is set here; the timer starts in `setPageActive`, so a page that isn't
    // shown does no polling.
    m_watch.setInterval(500);
    // The reload also tells the core host (other objects, phones); this page shows it without waiting for that.
    connect(&m_watch, &QTimer::timeout, this, [this] {
        if (m_store->reload_if_changed()) refresh(*this);
    });
    // Fills the properties once at construction, so they hold the deck before any timer tick or
    // host event.
    refresh(*this);
}

DeckController::DeckController(const DesktopContext& context, std::shared_ptr<deck::DeckStore> store, QObject* parent)
    : DeckController(std::move(store), parent) {
    // Set after the delegated constructor has run, and only on this path; `testTile` therefore
    // checks it for null before showing a toast.
    m_app = &context.app();
    (void)bridge::listen(context.state(), state::mask_deck, QtThreadHandle(this), &refresh);
}

// Both parts are looked up through the engine. With no context the page still works on its store,
// but gets no host events and a failed tile test is only logged.
DeckController* DeckController::create(QQmlEngine*, QJSEngine* js) {
    auto store = part_of<deck::DeckStore>(js, deck::qml_part);
    if (const auto context = part_of<const DesktopContext>(js, context_part))
        return new DeckController(*context, std::move(store));
    return new DeckController(std::move(store));
}

DeckController::~DeckController() = default;

// Takes the controller as a parameter so that it can be handed to `bridge::listen` as a callback.
// When the store has no config, the default one is shown and nothing is written back.
void DeckController::refresh(DeckController& deck) {
    const auto config = deck.m_store->config().value_or(d::default_config());
    // Read once, so the tiles and the volume, mute and playing values below come from the same
    // reading.
    const auto audio = deck.m_store->pc_audio();
    deck.setPages(pages_of(deck::page_rows(config, audio)));
    deck.setVolume(audio.volume);
    deck.setMuted(audio.muted);
    // Three states from an optional bool: no value gives -1, a held false gives 0 and a held true
    // gives 1. The outer test asks whether a value exists, the inner one what it is.
    deck.setMicState(audio.mic_muted ? (*audio.mic_muted ? 1 : 0) : -1);
    deck.setPlaying(audio.playing);
}

QString DeckController::defaultLabelFor(const QString& kind) const { return q(d::default_label_for(s(kind))); }
QString DeckController::defaultIconFor(const QString& kind) const { return q(d::default_icon_for(s(kind))); }
QString DeckController::defaultColorFor(const QString& kind) const { return q(d::default_color_for(s(kind))); }

QString DeckController::addPage(const QString& name) {
    const auto id = deck::add_page(*m_store, s(name));
    refresh(*this);
    return q(id);
}

void DeckController::renamePage(const QString& page_id, const QString& name) {
    // A name of nothing but spaces leaves the page's name as it was.
    if (name.trimmed().isEmpty()) return;
    deck::rename_page(*m_store, s(page_id), s(name));
    refresh(*this);
}

void DeckController::removePage(const QString& page_id) {
    deck::remove_page(*m_store, s(page_id));
    refresh(*this);
}

void DeckController::resetDefault() {
    deck::reset_default(*m_store);
    refresh(*this);
}

void DeckController::moveTile(const QString& page_id, int from_index, int to_index) {
    // Qt views commonly report -1 for "no item", so such a drop is ignored before it reaches the
    // store.
    if (from_index < 0 || to_index < 0) return;
    deck::move_tile(*m_store, s(page_id), from_index, to_index);
    refresh(*this);
}

void DeckController::removeTile(const QString& page_id, const QString& tile_id) {
    deck::remove_tile(*m_store, s(page_id), s(tile_id));
    refresh(*this);
}

QString DeckController::saveTile(const QString& page_id, const QString& tile_id, const QString& label,
                                 const QString& icon, const QString& color, const QString& kind, const QString& param,
                                 bool ctrl, bool alt, bool shift, bool win_mod) {
    // The form is filled by position, seven strings and then four modifier flags. Swapping two
    // neighbours of the same type would still compile, so keep this order in step with `TileForm`.
    const auto message = deck::save_tile(*m_store, deck::TileForm{s(page_id), s(tile_id), s(label), s(icon), s(color),
                                                                  s(kind), s(param), ctrl, alt, shift, win_mod});
    refresh(*this);
    return q(message);
}

void DeckController::testTile(const QString& tile_id) {
    // The tools are waited for: never on the GUI thread.
    auto started = threads::spawn_named("deck-test", [id = s(tile_id), handle = QtThreadHandle(this), tile_id,
                                                      app = m_app, store = m_store] {
        // A failure ends here with a log line and, if there is an app, a toast; `tileTested` is
        // emitted for successful runs only.
        if (auto ran = store->run_tile(id); !ran) {
            spdlog::info("deck tile test failed tile={} error=\"{}\"", id, ran.error().message);
            if (app != nullptr) app->toast(ran.error().message);
            return;
        }
        // The tile itself shows that it ran: an action of this PC often has nothing else to show.
        (void)handle.post([tile_id](QObject& object) {
            if (auto* deck = qobject_cast<DeckController*>(&object)) Q_EMIT deck->tileTested(tile_id);
        });
    });
    // No thread means no run: `tileTested` won't follow, and only the log tells of it.
    if (!started) spdlog::warn("can't test the deck tile");
}

QString DeckController::urlToLocalPath(const QString& url) const {
    const QUrl parsed(url);
    if (parsed.isLocalFile() && !parsed.toLocalFile().isEmpty()) return parsed.toLocalFile().trimmed();
    return url.trimmed();
}

void DeckController::setPageActive(bool active) {
    // Stores the new state and keeps the old one, so that a repeated `true` can be told apart from
    // the page coming into view.
    const bool was = std::exchange(m_page_shown, active);
    if (active) {
        m_watch.start();
    } else {
        m_watch.stop();
    }
    // Without this the page could show old data until the first tick, 500 ms later. The refresh
    // doesn't depend on the reload's result, because the audio state may have changed while the
    // deck file did not.
    if (active && !was) {
        // Whatever changed while the page was away shows at once.
        (void)m_store->reload_if_changed();
        refresh(*this);
    }
}

// Like the setters below, passes the field together with its change signal to `qt::store`;
// assigning `m_pages` directly would leave QML bindings unaware of the new value.
void DeckController::setPages(const QVariantList& value) {
    qt::store(m_pages, value, this, &DeckController::pagesChanged);
}

void DeckController::setVolume(int value) { qt::store(m_volume, value, this, &DeckController::volumeChanged); }

void DeckController::setMuted(bool value) { qt::store(m_muted, value, this, &DeckController::mutedChanged); }

void DeckController::setMicState(int value) { qt::store(m_mic_state, value, this, &DeckController::micStateChanged); }

void DeckController::setPlaying(bool value) { qt::store(m_playing, value, this, &DeckController::playingChanged); }

}  // namespace vellumtide::desktop::qt
