/*
 * Keeps the virtual camera's idle card showing the name of the phone that would be used. A worker
 * thread publishes the card at the start and after each change, and until it has joined the
 * camera's global mapping it tries again about every second. Selection, flags and the current
 * writer are shared under m_lock, while device state has its own mutex; names are worked out and
 * cards written without m_lock held. Streaming code obtains its writer here too, and the streaming
 * flag keeps the card from overwriting pictures. Stopping ends the worker before the last card is
 * written.
 */
#include "idle_card.hpp"

#include "base/logging.hpp"

#include <algorithm>
#include <cstdio>

namespace vellumtide::desktop::webcam {
namespace {

constexpr std::string_view log_target = "vellumtide_desktop::webcam";
// The camera's mapping appears only once an application opens the camera; until the program holds it, it
// looks again this often, so a camera opened after the last change of the phones still names the phone.
constexpr auto join_interval = std::chrono::seconds(1);

bool connected(const state::DeviceEntry& d) { return std::holds_alternative<core::node::LinkConnected>(d.link); }

}  // namespace

// Tries four rules in turn. With A selected but offline and B connected, B is taken; with both
// offline, A is. With nothing selected or connected the first device stands in, and an empty list
// gives none. The caller keeps the state locked meanwhile.
std::optional<protocol::DeviceId> choose_phone(const std::optional<protocol::DeviceId>& selected, const state::AppState& state) {
    const auto& devices = state.devices;
    const auto chosen = [&](auto pred) -> std::optional<protocol::DeviceId> {
        const auto found = std::ranges::find_if(devices, pred);
        if (found == devices.end()) return std::nullopt;
        return found->device;
    };
    const auto is_selected = [&](const state::DeviceEntry& d) { return selected && d.device == *selected; };
    if (auto d = chosen([&](const auto& d) { return is_selected(d) && connected(d); })) return d;
    if (auto d = chosen([&](const auto& d) { return connected(d); })) return d;
    if (auto d = chosen(is_selected)) return d;
    if (devices.empty()) return std::nullopt;
    return devices.front().device;
}

std::shared_ptr<IdleCard> IdleCard::start(DesktopContext& context) {
    auto card = std::shared_ptr<IdleCard>(new IdleCard(context));
    if (const auto saved = context.saved_settings(); saved && saved->webcam_phone) {
        // Neither the listener nor the worker exists yet, so this write needs no lock. An id that
        // doesn't parse leaves nothing selected.
        if (auto id = protocol::DeviceId::from_str(*saved->webcam_phone)) card->m_selected = *id;
    }
    // A weak pointer, so that the listener doesn't keep the card alive after its owner lets go.
    std::weak_ptr<IdleCard> weak = card;
    // Added, renamed or unpaired phones change what the card says; the worker writes it, not the notifier.
    context.state().listen(state::mask_devices, [weak] {
        const auto card = weak.lock();
        if (!card) return false;
        {
            std::lock_guard g(card->m_lock);
            card->m_changed = true;
        }
        card->m_wake.notify_one();
        return true;
    });
    // The worker gets a raw pointer: a shared one would keep the card alive from its own thread,
    // and the destructor that stops it would never run. Joining in stop() is what keeps the raw
    // pointer valid.
    card->m_worker = std::thread([raw = card.get()] { raw->run(); });
    return card;
}

IdleCard::~IdleCard() { stop(); }

void IdleCard::on_change(std::function<void()> follow) {
    std::lock_guard g(m_lock);
    m_on_change = std::move(follow);
}

void IdleCard::run() {
    publish();
    std::unique_lock g(m_lock);
    while (!m_stopping) {
        // The predicate catches a change flagged while the lock was released, so no notification
        // is lost. The timeout is what drives the repeated attempts to join.
        m_wake.wait_for(g, join_interval, [&] { return m_stopping || m_changed; });
        if (m_stopping) break;
        // Once joined, a timeout has nothing to do; before that it goes on to publish, which tries
        // to join.
        if (!m_changed && m_joined) continue;
        // Cleared before publishing, so a change that arrives during the write stays flagged for
        // another round.
        const bool changed = std::exchange(m_changed, false);
        auto followers = changed ? m_on_change : std::function<void()>();
        // publish() takes m_lock itself, and a follower may call back into methods that do, so
        // both run unlocked. Followers are told of changes only, not of join attempts.
        g.unlock();
        publish();
        if (followers) followers();
        g.lock();
    }
}

std::optional<protocol::DeviceId> IdleCard::selected_phone() {
    std::optional<protocol::DeviceId> selected;
    {
        std::lock_guard g(m_lock);
        selected = m_selected;
    }
    auto& shared = m_context.state().shared();
    // Taken after m_lock is released, so the two locks are never nested here. It's held through
    // the choice, which walks the live device list.
    std::lock_guard state_lock(shared.state_mutex);
    return choose_phone(selected, shared.state);
}

std::string IdleCard::phone_name(const std::optional<protocol::DeviceId>& device) {
    if (!device) return {};
    const auto saved = m_context.saved_settings();
    const std::map<std::string, std::string> none;
    auto& shared = m_context.state().shared();
    std::lock_guard state_lock(shared.state_mutex);
    return shared.state.device_name(*device, saved ? saved->device_nicknames : none).value_or(std::string());
}

bool IdleCard::joined() {
    std::lock_guard g(m_lock);
    return m_joined;
}

void IdleCard::select(const protocol::DeviceId& device) {
    {
        std::lock_guard g(m_lock);
        m_selected = device;
        m_changed = true;
    }
    m_wake.notify_one();
}

void IdleCard::set_streaming(bool streaming) {
    std::lock_guard g(m_lock);
    m_streaming = streaming;
}

// The caller holds m_lock. The worker and frame_writer() share this limit: after an attempt at
// 10.0 s, a call at 10.4 s returns without trying and one at 11.0 s tries again, whether or not
// the first found the mapping.
void IdleCard::try_join_locked() {
    const auto now = m_context.clock.now();
    const bool due = !m_last_join_attempt || (now >= *m_last_join_attempt && now - *m_last_join_attempt >= join_interval);
    if (m_joined || !due) return;
    m_last_join_attempt = now;
    if (auto mapping = vcam::shm::open_mapping(vcam::shm::frame_mapping_global, vcam::shm::frame_mapping_bytes)) {
        logging::log(log_target, logging::Level::Debug, "joined the virtual camera's frame mapping");
        // Replaces a writer on the program's own mapping if there was one. Holders of the old
        // shared pointer keep it alive until they let go, so a streaming caller has to ask again
        // to reach the camera's mapping.
        m_writer = std::make_shared<vcam::shm::FrameWriter>(std::move(*mapping));
        m_joined = true;
    }
}

// Null once stopping or when no mapping can be had, so callers must check. The camera's mapping is
// preferred; the local one is created only while there's no writer at all.
std::shared_ptr<vcam::shm::FrameWriter> IdleCard::frame_writer() {
    std::lock_guard g(m_lock);
    if (m_stopping) return nullptr;
    try_join_locked();
    if (!m_writer) {
        if (auto mapping = vcam::shm::create_mapping(vcam::shm::frame_mapping_local, vcam::shm::frame_mapping_bytes)) {
            m_writer = std::make_shared<vcam::shm::FrameWriter>(std::move(*mapping));
        } else if (!m_told_refusal) {
            // Asked again each second while a phone streams: said once. A name another user took first is
            // refused, so the camera stays dark rather than show them the phone's pictures.
            m_told_refusal = true;
            // Fits "0x", eight digits and the ending zero.
            char code[11];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(mapping.error()));
            logging::log(log_target, logging::Level::Warn, "no frame mapping for the virtual camera",
                         {{"name", vcam::shm::system_name(vcam::shm::frame_mapping_local)}, {"error", code}});
        }
    }
    return m_writer;
}

bool IdleCard::release_own_mapping() {
    std::shared_ptr<vcam::shm::FrameWriter> writer;
    {
        std::lock_guard g(m_lock);
        // Refused during streaming, whose pictures go through this writer, and once joined, since
        // that mapping isn't the program's own.
        if (m_streaming || m_joined || !m_writer) return false;
        // Moved to a local declared outside the lock's scope, so this reference is dropped after
        // m_lock is released.
        writer = std::exchange(m_writer, nullptr);
    }
    return writer != nullptr;
}

void IdleCard::publish() {
    // Worked out before locking because selected_phone() takes m_lock itself.
    const std::string name = phone_name(selected_phone());
    std::shared_ptr<vcam::shm::FrameWriter> writer;
    {
        std::lock_guard g(m_lock);
        if (m_stopping) return;
        try_join_locked();
        // A streaming phone's pictures are in the mapping; the card waits until they end.
        if (m_streaming) return;
        // The copied pointer keeps the writer alive if it's released or replaced while the card is
        // being written without the lock.
        writer = m_writer;
    }
    if (writer) writer->write_idle(name);
}

void IdleCard::stop() {
    {
        std::lock_guard g(m_lock);
        // Only a finished stop returns early; one that couldn't join yet goes on to the join
        // below.
        if (m_stopping && !m_worker.joinable()) return;
        m_stopping = true;
    }
    m_wake.notify_all();
    // A follower runs on the worker and may call stop() from there; a thread can't join itself, so
    // the join is left to a later call.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
    std::shared_ptr<vcam::shm::FrameWriter> writer;
    {
        std::lock_guard g(m_lock);
        writer = std::exchange(m_writer, nullptr);
        m_joined = false;
    }
    // Written after the join, so the worker can't put a phone's name back over it.
    if (writer) writer->write_idle("");
}

}  // namespace vellumtide::desktop::webcam
