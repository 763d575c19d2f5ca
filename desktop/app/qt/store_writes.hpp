#pragma once
// Writes the interface asks of the store and the data folder (clean-ups, the clipboard history's pins and
// deletions): the GUI thread only starts them. Each runs on the core runtime's blocking pool, and what follows
// it (a toast, a refresh) runs back on the thread of the object that asked, unless that object is gone. The
// writes keep the order they were asked in.

#include "core_host/core_host.hpp"
#include "base/logging.hpp"
#include "qt/thread_handle.hpp"

#include <boost/asio/post.hpp>

#include <QObject>

#include <exception>
#include <type_traits>
#include <utility>

namespace vellumtide::desktop::qt {

/// Queues `write()` onto `host`'s store writes (the blocking pool, after the writes asked before it), then
/// `then(object, result)` on the thread of `gui`'s object, taken as an `Object`; `then(object)` when `write`
/// returns nothing. Never waits; any thread.
template <typename Object, typename Write, typename Then>
void write_off_gui(core_host::CoreHost& host, QtThreadHandle gui, Write write, Then then) {
    // Posted here, not from a task: posts from one thread reach the strand in the order they were made.
    boost::asio::post(host.store_writes(), [gui = std::move(gui), write = std::move(write),
                                            then = std::move(then)]() mutable {
        // A throw would end the pool's thread: it is logged, and nothing follows the write.
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Write&>>) {
                write();
                (void)gui.post(
                    [then = std::move(then)](QObject& object) mutable { then(static_cast<Object&>(object)); });
            } else {
                auto result = write();
                (void)gui.post([then = std::move(then), result = std::move(result)](QObject& object) mutable {
                    then(static_cast<Object&>(object), std::move(result));
                });
            }
        } catch (const std::exception& e) {
            logging::log("vellumtide_desktop::store_writes", logging::Level::Warn, "a store write failed",
                         {{"error", e.what()}});
        }
    });
}

}  // namespace vellumtide::desktop::qt
