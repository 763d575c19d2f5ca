// The application controller's way to the device area, which lives in devices/devices_controller.

#include "devices/devices_controller.hpp"
#include "qt/app_controller.hpp"

#include <QQmlEngine>

namespace vellumtide::desktop::qt {

devices::DevicesController* AppController::devices() {
    if (!m_devices) {
        if (auto* engine = qmlEngine(this)) {
            const int type = qmlTypeId("app.vellumtide", 1, 0, "Devices");
            m_devices = engine->singletonInstance<devices::DevicesController*>(type);
        }
    }
    return m_devices.data();
}

}  // namespace vellumtide::desktop::qt
