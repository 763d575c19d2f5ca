#pragma once
// What the virtual camera shows while no phone streams: the program keeps the chosen phone's name in the
// camera's frame mapping with no picture, and the camera draws its card "Start the webcam on <phone>". The
// mapping belongs to the camera library; the program joins it (one attempt a second at most) once a camera
// application has opened the camera, and writes the name again whenever the phones change.

#include "core_host/context.hpp"

#include "vellumtide/protocol/device_id.hpp"
#include "vellumtide/vcam/shm.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vellumtide::desktop::webcam {

/// The phone a webcam would use among the paired devices, in list order: the selected one when connected, else
/// the first connected one, else the selected one, else the first one; none without devices.
[[nodiscard]] std::optional<protocol::DeviceId> choose_phone(const std::optional<protocol::DeviceId>& selected,
                                                             const state::AppState& state);

class IdleCard : public std::enable_shared_from_this<IdleCard> {
public:
    /// Reads the selected phone from the settings, follows the paired devices and starts the worker that joins
    /// the mapping and writes the name. The caller ends it with `stop` before the core host goes.
    [[nodiscard]] static std::shared_ptr<IdleCard> start(DesktopContext& context);
    ~IdleCard();
    IdleCard(const IdleCard&) = delete;
    IdleCard& operator=(const IdleCard&) = delete;

    /// Writes the phone's name with no picture into the joined mapping, trying to join first when it is time to.
    void publish();
    /// The exit step: an empty name with no picture, the mapping dropped, the worker ended. Idempotent.
    void stop();
    [[nodiscard]] std::optional<protocol::DeviceId> selected_phone();
    [[nodiscard]] std::string phone_name(const std::optional<protocol::DeviceId>& device);
    [[nodiscard]] bool joined();
    /// Called on the worker, after the card was written for a change of the paired phones (no lock held).
    void on_change(std::function<void()> follow);
    /// Makes the phone the chosen one; the card is written again.
    void select(const protocol::DeviceId& device);
    /// While a phone streams its pictures fill the mapping, and the card is not written.
    void set_streaming(bool streaming);
    /// The writer pictures go to: the camera's mapping once joined (trying to join when it is time to), else a
    /// mapping of the program's own, made once, so pictures are there when a camera opens; none when neither.
    [[nodiscard]] std::shared_ptr<vcam::shm::FrameWriter> frame_writer();
    /// Lets the program's own mapping go while no phone streams and no camera joined: nothing reads it then,
    /// and `frame_writer` makes it again when pictures come. Whether one was let go.
    bool release_own_mapping();

private:
    explicit IdleCard(DesktopContext& context) : m_context(context) {}
    void run();
    /// Joins the camera's mapping when not joined and a second passed since the last try; under the lock.
    void try_join_locked();

    DesktopContext& m_context;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::shared_ptr<vcam::shm::FrameWriter> m_writer;
    bool m_joined = false;
    bool m_told_refusal = false;
    std::optional<std::chrono::steady_clock::time_point> m_last_join_attempt;
    std::optional<protocol::DeviceId> m_selected;
    bool m_changed = false;
    bool m_stopping = false;
    bool m_streaming = false;
    std::function<void()> m_on_change;
    std::thread m_worker;
};

}  // namespace vellumtide::desktop::webcam
