#include "qt/gl_warm_up.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

namespace vellumtide::desktop::qt {

namespace {

std::string_view env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

/// Whether Qt will take the X platform and draw through GLX, as far as the environment tells.
bool draws_with_glx() {
    if (env("DISPLAY").empty()) return false;
    const auto platform = env("QT_QPA_PLATFORM");
    if (platform.empty() ? !env("WAYLAND_DISPLAY").empty() : !platform.starts_with("xcb")) return false;
    if (const auto integration = env("QT_XCB_GL_INTEGRATION"); !integration.empty() && integration != "xcb_glx")
        return false;
    if (const auto backend = env("QT_QUICK_BACKEND"); !backend.empty() && backend != "opengl" && backend != "rhi")
        return false;
    if (const auto rhi = env("QSG_RHI_BACKEND"); !rhi.empty() && rhi != "opengl" && rhi != "gl") return false;
    return true;
}

}  // namespace

struct GlWarmUp::Impl {
    void* glx = nullptr;
    std::thread worker;
};

GlWarmUp::GlWarmUp() : m_impl(std::make_unique<Impl>()) {}

std::unique_ptr<GlWarmUp> GlWarmUp::start(_XDisplay* qt_display) {
    if (qt_display == nullptr || !draws_with_glx()) return nullptr;
    // Two threads now use Xlib: its locks must be on before both make calls. Qt's platform plugin turned them on
    // before it opened its display, which makes this a no-op.
    if (XInitThreads() == 0) return nullptr;
    std::unique_ptr<GlWarmUp> warm(new GlWarmUp());
    Impl& impl = *warm->m_impl;
    try {
        impl.worker = std::thread([&impl, qt_display] {
            // The dispatch library Qt's GUI module links: already loaded, it picks the display's vendor library.
            impl.glx = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_LOCAL);
            if (impl.glx == nullptr) return;
            using Query = const char* (*)(Display*, int);
            const auto query = reinterpret_cast<Query>(dlsym(impl.glx, "glXQueryExtensionsString"));
            if (query == nullptr) return;
            // GLX keeps one set-up per display: a GUI thread that asks before this one is done makes its own and
            // keeps whichever came first, as it did without the worker.
            (void)query(qt_display, DefaultScreen(qt_display));
        });
    } catch (const std::system_error&) {
        // Without a worker the GUI thread loads the driver itself, as it always could.
        return nullptr;
    }
    return warm;
}

GlWarmUp::~GlWarmUp() {
    if (m_impl->worker.joinable()) m_impl->worker.join();
    if (m_impl->glx != nullptr) dlclose(m_impl->glx);
}

}  // namespace vellumtide::desktop::qt
