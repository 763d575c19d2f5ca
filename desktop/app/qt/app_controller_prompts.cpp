// How the controller reaches the prompts: the engine's `Prompts`, made to follow the controller's selected phone.

#include "qt/app_controller.hpp"

#include "prompts/prompts_controller.hpp"

#include <QQmlEngine>
#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

prompts::PromptsController* AppController::prompts() {
    if (!m_prompts) {
        if (auto* engine = qmlEngine(this)) {
            const int type = qmlTypeId("app.vellumtide", 1, 0, "Prompts");
            m_prompts = engine->singletonInstance<prompts::PromptsController*>(type);
            if (m_prompts) m_prompts->followFrame(this);
        }
    }
    return m_prompts.data();
}

}  // namespace vellumtide::desktop::qt
