#include "program/settled_heap.hpp"

#include "bridge/listeners.hpp"
#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"
#include "qt/thread_handle.hpp"
#include "base/threads.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <string>
#include <variant>

namespace vellumtide::desktop::program {

namespace {

// Every change counts: start-up is settled only once nothing arrives for a while.
constexpr core_host::ChangeMask every_change = ~core_host::ChangeMask{0};

void hand_back(std::string step) {
    // Off the GUI thread: the trim walks every arena.
    auto trim = [step = std::move(step)] {
        qt::appsupport::return_free_heap();
        logging::log(logging::desktop_target, logging::Level::Info, "start-up heap handed back", {{"step", step}});
    };
    if (!threads::spawn_named("heap-trim", trim)) trim();
}

}  // namespace

SettledHeap::SettledHeap(QObject* parent) : QObject(parent) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(settle_quiet);
    connect(&m_quiet, &QTimer::timeout, this, &SettledHeap::settled);
    m_longest.setSingleShot(true);
    m_longest.setInterval(settle_longest);
    connect(&m_longest, &QTimer::timeout, this, &SettledHeap::settled);
}

void SettledHeap::start(core_host::CoreHost& host) {
    auto* self = new SettledHeap(QCoreApplication::instance());
    self->m_host = &host;
    qt::appsupport::after_first_frame([guard = QPointer<SettledHeap>(self)] {
        if (!guard) return;
        guard->m_drawn = true;
        guard->m_quiet.start();
        guard->m_longest.start();
    });
    (void)bridge::listen(host, every_change, qt::QtThreadHandle(self), &SettledHeap::refresh);
}

void SettledHeap::refresh(SettledHeap& self) {
    if (self.m_done) return;
    if (!self.m_phone_seen) {
        {
            auto& shared = self.m_host->shared();
            std::lock_guard lock(shared.state_mutex);
            for (const auto& d : shared.state.devices)
                if (std::holds_alternative<core::node::LinkConnected>(d.link)) self.m_phone_seen = true;
        }
        // The phone's step waits its own longest from its connection.
        if (self.m_phone_seen && self.m_drawn && self.m_interface_done) self.m_longest.start();
    }
    if (self.m_drawn) self.m_quiet.start();
}

void SettledHeap::settled() {
    if (m_done) return;
    if (m_phone_seen) {
        hand_back(m_interface_done ? "first phone" : "interface and first phone");
        // Its work is done: the registration goes with the object.
        m_quiet.stop();
        m_longest.stop();
        m_done = true;
        deleteLater();
        return;
    }
    if (!m_interface_done) hand_back("interface");
    m_interface_done = true;
    m_longest.stop();
}

}  // namespace vellumtide::desktop::program
