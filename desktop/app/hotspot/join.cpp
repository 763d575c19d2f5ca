/*
 * Waits for a phone's hotspot to come into range, asks for the connection and then polls until it
 * is up, doing all of it through the functions in Wifi, the pauses and the clock included.
 * Joins::start_join enters the device in m_running and runs join on a thread with the system's
 * Wifi. join settles on one Outcome, calls done to release the device, and only then turns the
 * outcome into at most one toast. m_running is shared between threads, so it is touched under
 * m_mutex.
 */
#include "hotspot/join.hpp"

#include "base/i18n.hpp"
#include "base/logging.hpp"
#include "qt/appsupport.hpp"
#include "base/threads.hpp"

#include <thread>

namespace vellumtide::desktop::hotspot {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::hotspot";
constexpr int wait_passes = 23;
// The pauses alone add up to 23 × 2 = 46 seconds, so this limit is reached only when the scan and
// state calls between them are slow.
constexpr std::chrono::seconds wait_limit{90};
constexpr std::chrono::seconds pass_pause{2};
constexpr int confirm_checks = 10;

// The text is translated with %1 and %2 still in it and filled afterwards, so the lookup key stays
// the same whatever the phone is called.
std::string text(std::string_view source, std::initializer_list<std::string> args) {
    const std::vector<std::string> list(args);
    return i18n::fill_args(i18n::tr("Hotspot", source), list);
}

}  // namespace

Wifi system_wifi() {
    return Wifi{
        .available = [] { return available(); },
        .state = [](const std::string& name) { return network_state(name); },
        .scan = [] { request_scan(); },
        .connect = [](const std::string& name) { return connect(name); },
        .sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); },
        .now = [] { return std::chrono::steady_clock::now(); },
    };
}

void join(const JoinJob& job, const Wifi& wifi, const std::function<void(std::string)>& toast,
          const std::function<void()>& done) {
    enum class Outcome { AlreadyConnected, Connected, NotFound, Failed };
    Outcome outcome = Outcome::NotFound;
    std::string error;
    if (!wifi.available()) {
        // Nothing on this PC can see a network: waiting out the passes would only delay the same answer.
        outcome = Outcome::Failed;
        error = "Wi-Fi isn't available";
    } else if (wifi.state(job.network) == NetworkState::Connected) {
        outcome = Outcome::AlreadyConnected;
    } else {
        const auto start = wifi.now();
        bool in_range = false;
        for (int pass = 1; pass <= wait_passes; ++pass) {
            wifi.scan();
            wifi.sleep(pass_pause);
            const auto state = wifi.state(job.network);
            if (state == NetworkState::Connected) {
                outcome = Outcome::Connected;
                break;
            }
            // This only ends the wait: the outcome is still NotFound until the connect step below
            // replaces it.
            if (state == NetworkState::Connectable) {
                in_range = true;
                break;
            }
            if (wifi.now() - start > wait_limit) break;
        }
        if (in_range) {
            if (const auto asked = wifi.connect(job.network); !asked) {
                outcome = Outcome::Failed;
                error = asked.error().message;
            } else {
                // A connect without an error means the request was accepted, not that the network
                // is up. The join therefore counts as failed until a check sees Connected; ten
                // checks two seconds apart allow about 20 seconds.
                outcome = Outcome::Failed;
                error = "NetworkManager didn't finish joining";
                for (int check = 0; check < confirm_checks; ++check) {
                    wifi.sleep(pass_pause);
                    if (wifi.state(job.network) == NetworkState::Connected) {
                        outcome = Outcome::Connected;
                        break;
                    }
                }
            }
        }
    }
    // The device is released before the toast, so a user who reads about a failure can already
    // start another join.
    if (done) done();
    switch (outcome) {
    case Outcome::AlreadyConnected: return;
    case Outcome::Connected: return toast(text("Connected to %1's hotspot.", {job.display_name}));
    case Outcome::NotFound:
        return toast(text("%1's hotspot didn't show up. Check that it's on, then pick %2 in your system's Wi-Fi list.",
                          {job.display_name, job.network}));
    case Outcome::Failed:
        logging::log(log_target, logging::Level::Warn, "couldn't join the phone's hotspot", {{"error", error}});
        return toast(text("Couldn't join %1's hotspot. Pick %2 in your system's Wi-Fi list.",
                          {job.display_name, job.network}));
    }
}

bool Joins::start_join(JoinJob job, std::function<void(std::string)> toast) {
    const protocol::DeviceId device = job.device;
    {
        std::lock_guard lock(m_mutex);
        // The insert is both test and entry, under one lock, so two callers at once can't both
        // start a join for the same device.
        if (!m_running.insert(device).second) return false;
    }
    // The captured self keeps this object and its mutex alive for as long as the thread holds the
    // closure.
    const auto finish = [self = shared_from_this(), device] {
        std::lock_guard lock(self->m_mutex);
        self->m_running.erase(device);
    };
    auto started = threads::spawn_named("hotspot-join", [job = std::move(job), toast = std::move(toast), finish] {
        join(job, system_wifi(), toast, finish);
    });
    if (!started) {
        // No thread will call done here, and a device left in the set would make each later
        // start_join for it return false. The lock above has been released by now, which finish
        // needs because it takes the same mutex.
        finish();
        return false;
    }
    return true;
}

}  // namespace vellumtide::desktop::hotspot
