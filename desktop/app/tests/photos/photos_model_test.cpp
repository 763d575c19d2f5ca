// `Photos` over a browser whose record the test writes: the rows and their roles, an older page published
// as one insertion behind unchanged rows, a shorter list removing only what went, and the albums' maps.
#include "photos/qt/photos_model.hpp"

#include "core_host/core_host.hpp"

#include "../qt_app.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <memory>

namespace vellumtide::desktop::qt {
namespace {

using photos::PhotoItem;
using photos::PhotoViewState;

// Every case drives the model the same way: it writes the browser's record through `set`, which
// also refreshes the model, then reads roles, maps or signal spies. The record is the only source
// of rows here, as no phone is connected and nothing is fetched.
class PhotosModel : public testing::Test {
protected:
    void SetUp() override {
        (void)application();
        auto host = core_host::CoreHost::create(m_dir.path());
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
        m_browser = std::make_shared<photos::PhotoBrowser>(DesktopContext::of(*m_host));
        m_model = std::make_unique<Photos>(DesktopContext::of(*m_host), m_browser);
        // The tester listens to the model's signals and checks that row counts and indexes agree
        // with them on every change. In Fatal mode a broken insertion or removal aborts the whole
        // test process instead of failing one expectation.
        m_tester = std::make_unique<QAbstractItemModelTester>(m_model.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Users go before what they use: the tester watches the model by raw pointer, the model was
    // given the browser, and both the model and the browser were built on the host's context.
    void TearDown() override {
        m_tester.reset();
        m_model.reset();
        m_browser.reset();
        m_host.reset();
    }
    // The refresh is called directly after the write, so expectations can follow at once without
    // waiting for an event loop. A change made to the browser by other means, such as `trim`,
    // needs its own refresh before the model is read.
    void set(const std::function<void(PhotoViewState&)>& write) {
        m_browser->change(write);
        Photos::refresh_from_state(*m_model);
    }
    // Dates fall as the index grows, so a list is newest first and a later call can continue an
    // earlier one: p99 has date 9'901 and p100, the first of `items(100, 50)`, has 9'900.
    static std::vector<PhotoItem> items(int first, int n) {
        std::vector<PhotoItem> out;
        for (int i = first; i < first + n; ++i)
            out.push_back(PhotoItem{"p" + std::to_string(i), "IMG_" + std::to_string(i) + ".jpg", 10'000 - i, 2048,
                                    4, 3, std::nullopt, std::nullopt});
        return out;
    }
    // Finds the role number by its name. A name the model doesn't have yields key 0, which is Qt's
    // display role, so a misspelt name raises no error.
    QVariant role(int row, const char* name) {
        const auto names = m_model->roleNames();
        return m_model->data(m_model->index(row), names.key(name));
    }

    // Declared first so that it is destroyed last, after the host that was created on this folder.
    TempDir m_dir;
    std::unique_ptr<core_host::CoreHost> m_host;
    std::shared_ptr<photos::PhotoBrowser> m_browser;
    std::unique_ptr<Photos> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

TEST_F(PhotosModel, RowsCarryTheItemsWithTheDayBeforeAndTheirThumbnails) {
    set([](PhotoViewState& s) {
        s.items = items(0, 2);
        // The two signs of a video are tested apart: this item has the `video:` id and no length,
        // the next has a length of 61'000 and a plain id.
        s.items.push_back(PhotoItem{"video:7", "clip.mp4", 50, 9, 1920, 1080, std::nullopt, std::nullopt});
        s.items.push_back(PhotoItem{"v", "x.mp4", 40, 9, 1, 1, std::string("a1"), 61'000U});
        s.thumbs["p1"] = "/cache/thumb-1.jpg";
        // Neither this path nor the thumbnail's is expected to exist, yet only the full file is
        // withheld: a thumbnail's path is published without a look at the disk.
        s.full_files["p0"] = "/nowhere/full-0.jpg";
        s.status = photos::PhotosStatus::Ready;
    });
    ASSERT_EQ(m_model->count(), 4);
    EXPECT_EQ(m_model->status(), "ready");
    // Row 0 has no row before it and reports 0; row 1 reports p0's date, 10'000.
    EXPECT_EQ(role(0, "prevDate").toDouble(), 0.0);
    EXPECT_EQ(role(1, "prevDate").toDouble(), role(0, "date").toDouble());
    EXPECT_EQ(role(1, "thumb").toString(), "file:///cache/thumb-1.jpg");
    EXPECT_EQ(role(0, "fullUrl").toString(), "") << "a full file that is gone is not offered";
    EXPECT_FALSE(role(0, "isVideo").toBool());
    EXPECT_TRUE(role(2, "isVideo").toBool()) << "by its id";
    EXPECT_TRUE(role(3, "isVideo").toBool()) << "by its length";
    EXPECT_EQ(role(3, "duration").toInt(), 61'000);
    EXPECT_EQ(role(3, "album").toString(), "a1");
    const auto item = m_model->itemAt(1);
    EXPECT_EQ(item.value("id").toString(), "p1");
    EXPECT_EQ(item.value("thumb").toString(), "file:///cache/thumb-1.jpg");
    EXPECT_EQ(item.value("prevDate").toDouble(), role(0, "date").toDouble());
    EXPECT_TRUE(m_model->itemAt(3).value("isVideo").toBool());
    // Four rows make 0 to 3 the valid range; one past the end and -1 both give an empty map.
    EXPECT_TRUE(m_model->itemAt(4).isEmpty());
    EXPECT_TRUE(m_model->itemAt(-1).isEmpty());
    EXPECT_EQ(m_model->idAt(2), "video:7");
}

TEST_F(PhotosModel, AnOlderPageIsOneInsertionBehindTheShownRows) {
    set([](PhotoViewState& s) { s.items = items(0, 100); });
    // The spies start after the first fill, so its 100 rows are not counted.
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy revisions(m_model.get(), &Photos::revisionChanged);
    set([](PhotoViewState& s) {
        auto older = items(100, 50);
        s.items.insert(s.items.end(), older.begin(), older.end());
    });
    ASSERT_EQ(inserted.size(), 1);
    // The signal's arguments are parent, first and last, with last inclusive: 50 rows behind 100
    // run from 100 to 149.
    EXPECT_EQ(inserted[0][1].toInt(), 100);
    EXPECT_EQ(inserted[0][2].toInt(), 149);
    // A row's `prevDate` looks only at the row before it, so appending leaves the old rows' values
    // as they were.
    EXPECT_EQ(changed.size(), 0);
    Photos::refresh_from_state(*m_model);
    // One move comes from the refresh inside `set`, the other from the bare refresh above, which
    // had nothing new to publish.
    EXPECT_EQ(revisions.size(), 2) << "every refresh moves the revision";
    EXPECT_EQ(inserted.size(), 1);
}

TEST_F(PhotosModel, AShorterListRemovesOnlyTheRowsThatWent) {
    set([](PhotoViewState& s) { s.items = items(0, 5); });
    QSignalSpy removed(m_model.get(), &QAbstractItemModel::rowsRemoved);
    set([](PhotoViewState& s) { s.items.erase(s.items.begin() + 1); });
    ASSERT_EQ(removed.size(), 1);
    // The removal must name p1's own row; dropping the last row and rewriting the others would
    // also give four rows, but would lose the view's hold on p2 to p4.
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(m_model->idAt(1), "p2");
    set([](PhotoViewState& s) { s.items.clear(); });
    EXPECT_EQ(m_model->count(), 0);
}

TEST_F(PhotosModel, AlbumsCrossAsMapsWithTheCoversThumbnail) {
    QSignalSpy albums(m_model.get(), &Photos::albumsChanged);
    set([](PhotoViewState& s) {
        s.albums = {{"a1", "Camera", 12, std::string("p1")}, {"a2", "Shots", 0, std::nullopt}};
        s.thumbs["p1"] = "/c/t.jpg";
    });
    const auto list = m_model->albums();
    ASSERT_EQ(list.size(), 2);
    const auto camera = list[0].toMap();
    const auto shots = list[1].toMap();
    EXPECT_EQ(camera.value("id").toString(), "a1");
    EXPECT_EQ(camera.value("name").toString(), "Camera");
    EXPECT_EQ(camera.value("count").toInt(), 12);
    EXPECT_EQ(camera.value("cover").toString(), "p1");
    EXPECT_EQ(camera.value("thumb").toString(), "file:///c/t.jpg");
    EXPECT_EQ(shots.value("cover").toString(), "") << "an album without a cover";
    EXPECT_EQ(shots.value("thumb").toString(), "");
    EXPECT_EQ(albums.size(), 1);
    set([](PhotoViewState&) {});
    EXPECT_EQ(albums.size(), 1) << "an unchanged list is not published again";
    set([](PhotoViewState& s) { s.thumbs["p1"] = "/c/u.jpg"; });
    // Only the thumbnail map changed, not the album list, so the comparison has to cover the
    // cover's thumbnail too.
    EXPECT_EQ(albums.size(), 2) << "a cover's new thumbnail is";
    EXPECT_EQ(m_model->albums()[0].toMap().value("thumb").toString(), "file:///c/u.jpg");
}

TEST_F(PhotosModel, TheWorkingSetTrimLetsThePhoneGoUnlessFilesAreBeingFetched) {
    const auto phone = protocol::DeviceId(std::array<std::uint8_t, 32>{3});
    set([&](PhotoViewState& s) {
        s.device = phone;
        s.items = items(0, 3);
        s.saving = true;
        s.save_folder = "/home/u/Pictures";
    });
    m_browser->trim();
    // Read from the browser's record, since the model has not been refreshed since the trim.
    EXPECT_EQ(m_browser->with_state([](const PhotoViewState& s) { return s.items.size(); }), 3U) << "a save runs";
    set([](PhotoViewState& s) { s.saving = false; });
    // Taken just before the trim that counts, so the check below measures that trim alone.
    const auto generation = m_browser->with_state([](const PhotoViewState& s) { return s.generation; });
    m_browser->trim();
    Photos::refresh_from_state(*m_model);
    EXPECT_EQ(m_model->count(), 0);
    EXPECT_EQ(m_model->device(), "");
    EXPECT_EQ(m_model->status(), "idle");
    EXPECT_EQ(m_browser->with_state([](const PhotoViewState& s) { return s.generation; }), generation + 1);
    EXPECT_EQ(m_browser->with_state([](const PhotoViewState& s) { return s.save_folder; }),
              std::optional<std::filesystem::path>("/home/u/Pictures"))
        << "the save folder outlives the trim";
}

}  // namespace
}  // namespace vellumtide::desktop::qt
