/*
 * Runs bodies on detached threads and keeps a name for each thread. Both spawn functions go
 * through `start_thread`, which passes name and body in one heap block to `entry`. There the name
 * is stored before the body runs, so `current_name` already works inside it.
 */
#include "base/threads.hpp"

#include "base/logging.hpp"

#include "vellumtide/runtime/thread_name.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <stdexcept>

namespace vellumtide::desktop::threads {
namespace {

/// The default reservation of every worker thread's stack.
constexpr std::size_t stack_reservation = 2 * 1024 * 1024;

/// The calling thread's name as `spawn_named` gave it; empty on threads started otherwise.
std::string& thread_identity() {
    // One string per thread, so no lock is needed; a reference to it must not outlive its thread.
    thread_local std::string identity;
    return identity;
}

struct Start {
    std::string name;
    std::function<void()> body;
};

void* entry(void* arg) {
    // Taken over first, so the block is freed on every return, also after a caught exception.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    thread_identity() = start->name;
    if (!start->name.empty()) platform::runtime::set_current_thread_name(start->name);
    // An exception leaving a thread's entry function would terminate the whole process.
    try {
        start->body();
    } catch (const std::exception& e) {
        logging::report_panic(start->name, e.what());
    } catch (...) {
        logging::report_panic(start->name, "an exception of unknown type");
    }
    return nullptr;
}

std::expected<void, std::error_code> start_thread(std::string name, std::function<void()> body) {
    pthread_attr_t attr;
    if (const int err = ::pthread_attr_init(&attr); err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
    ::pthread_attr_setstacksize(&attr, stack_reservation);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
    pthread_t thread{};
    // Only lent here: if creation fails, `start` still frees the block. On success the new thread
    // may already have deleted it, so nothing may read through `start` afterwards.
    const int err = ::pthread_create(&thread, &attr, entry, start.get());
    ::pthread_attr_destroy(&attr);
    if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
    start.release();  // the thread owns it now
    return {};
}

}  // namespace

std::expected<void, std::error_code> spawn_named(std::string name, std::function<void()> body) {
    return start_thread(std::move(name), std::move(body));
}

void spawn(std::function<void()> body) {
    if (auto started = start_thread({}, std::move(body)); !started)
        throw std::system_error(started.error(), "failed to spawn thread");
}

void name_current(std::string name) {
    // Must precede the move, which gives the text away.
    platform::runtime::set_current_thread_name(name);
    thread_identity() = std::move(name);
}

const std::string& current_name() { return thread_identity(); }

}  // namespace vellumtide::desktop::threads
