#pragma once
// The system-wide keyboard shortcuts on X11: each configured combination is grabbed on the root window of the
// display named by DISPLAY, over a connection of the grabber's own, and a press of one reaches the handler
// with its slot on the GUI thread. A combination another program holds stays unregistered (a debug line names
// it); the other slots still work.

#include "hotkeys/hotkey_text.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace vellumtide::desktop::hotkeys {

/// Whether this session has a display to grab keys on (checked once per process).
[[nodiscard]] bool available();

class Grabber : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(Slot)>;

    /// Connects to the display and registers the texts `keys` holds, again each time they change; GUI thread.
    /// Without a display the grabber registers nothing and says so once in the log.
    Grabber(std::shared_ptr<Keys> keys, Handler pressed, QObject* parent = nullptr);
    /// Releases every grab and the connection.
    ~Grabber() override;
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    /// Ungrabs all four slots, then grabs each configured text that reads as a hotkey; GUI thread.
    void registerAll();
    /// The slots grabbed now.
    [[nodiscard]] std::vector<Slot> registered() const;

    /// Queues `registerAll` on this grabber's thread; any thread, while the grabber lives.
    void request_registration();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    void drain();
};

}  // namespace vellumtide::desktop::hotkeys
