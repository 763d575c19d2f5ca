// The application controller's way to the home page's object, which lives in home/home_controller, and what a
// changed digest means beyond the page.

#include "qt/app_controller.hpp"

#include "home/home_controller.hpp"
#include "shelf/shelf_controller.hpp"

#include <QQmlEngine>

namespace vellumtide::desktop::qt {

home::HomeController* AppController::home() {
    if (!m_home) {
        if (auto* engine = qmlEngine(this)) {
            const int type = qmlTypeId("app.vellumtide", 1, 0, "Home");
            m_home = engine->singletonInstance<home::HomeController*>(type);
        }
    }
    return m_home.data();
}

void AppController::homeSummaryChanged() {
    if (auto* page = home()) page->bumpHomeSummaryRevision();
    if (m_shelf) m_shelf->refreshShelf();
}

}  // namespace vellumtide::desktop::qt
