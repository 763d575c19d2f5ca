// The deck editor object as QML uses it: the layout and the PC state it publishes, its conversions, edits that
// show at once and reach deck.json, and the file edited by another program while the page shows.

#include "deck/deck_store.hpp"
#include "deck/deck_controller.hpp"
#include "vellumtide/core/deck/file.hpp"

#include "qt_app.hpp"
#include "temp_dir.hpp"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace vellumtide::desktop::qt {
namespace {

namespace fs = std::filesystem;
namespace d = core::deck;

// Goes through JSON so that the cases can reach nested pages and tiles by key. The result is a
// copy taken at the call, so a later edit shows only in a new call.
QJsonArray pages(const DeckController& deck) { return QJsonArray::fromVariantList(deck.pages()); }

TEST(DeckController, PublishesTheLayoutAndItsConversions) {
    (void)application();
    // With no store behind it the controller must still publish a layout: one page, `main`, with
    // eleven tiles.
    DeckController deck{nullptr};
    const auto shown = pages(deck);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].toObject()["id"].toString(), "main");
    EXPECT_EQ(shown[0].toObject()["tiles"].toArray().size(), 11);
    const auto first = shown[0].toObject()["tiles"].toArray()[0].toObject();
    // The exact count makes a tile key added to or dropped from what QML is given fail here.
    EXPECT_EQ(first.keys().size(), 12);
    EXPECT_TRUE(first["ctrl"].isBool());
    EXPECT_EQ(deck.micState(), -1) << "no microphone state is known";
    EXPECT_EQ(deck.defaultColorFor("Shortcut"), "amber");
    EXPECT_EQ(deck.defaultLabelFor("Shortcut"), "Action");
    EXPECT_EQ(deck.defaultIconFor("open_url"), "globe");
    // A file URL loses its scheme, plain text is only trimmed, and a web address comes back as it
    // was.
    EXPECT_EQ(deck.urlToLocalPath("file:///opt/Tools/app.bin"), "/opt/Tools/app.bin");
    EXPECT_EQ(deck.urlToLocalPath(" notes "), "notes");
    EXPECT_EQ(deck.urlToLocalPath("https://example.org/a"), "https://example.org/a");
}

TEST(DeckController, EditsShowAtOnceAndAnOutsideEditWhileThePageShows) {
    (void)application();
    TempDir dir;
    const auto store = std::make_shared<deck::DeckStore>();
    store->load(nullptr, dir.path(), {});
    DeckController deck(store);
    // Attached after the load, so the counts below cover only the edits.
    QSignalSpy changed(&deck, &DeckController::pagesChanged);

    // A blank name is accepted here and replaced by "New Page", while `renamePage` below ignores
    // one.
    EXPECT_EQ(deck.addPage("  "), "page_1");
    EXPECT_EQ(changed.count(), 1) << "the edit shows before the call returns";
    EXPECT_EQ(pages(deck)[1].toObject()["name"].toString(), "New Page");
    // Read without waiting: the edit must be on disk when `addPage` returns.
    EXPECT_EQ(d::load_config(dir.path() / "deck.json").pages.size(), 2U);

    const auto before = fs::last_write_time(dir.path() / "deck.json");
    deck.renamePage("page_1", "   ");
    EXPECT_EQ(fs::last_write_time(dir.path() / "deck.json"), before) << "a blank name saves nothing";
    EXPECT_EQ(changed.count(), 1);

    deck.setPageActive(true);
    auto outside = d::load_config(dir.path() / "deck.json");
    outside.pages[1].name = "Edited";
    ASSERT_TRUE(d::save_config(outside, dir.path() / "deck.json"));
    // Two saves close together can carry the same file time, so this one is moved five seconds
    // past `before` to be plainly newer.
    fs::last_write_time(dir.path() / "deck.json", before + std::chrono::seconds(5));
    EXPECT_TRUE(process_until([&] { return pages(deck)[1].toObject()["name"].toString() == "Edited"; }));
    deck.setPageActive(false);
    EXPECT_FALSE(deck.pageActive());
    deck.resetDefault();  // the store is the process's: the next test starts from the default layout
}

}  // namespace
}  // namespace vellumtide::desktop::qt
