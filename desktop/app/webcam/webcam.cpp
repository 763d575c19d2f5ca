/*
 * Runs a webcam session from the request to the phone to the pictures programs see, and the
 * add-on's set-up. `Webcam` keeps the choices and the phase; `start` asks the phone, and
 * `open_sink` supplies a sink whose first format starts a thread in `decode_loop`. Packets reach
 * it through a bounded `DecoderQueue`, and its pictures go out as shared textures or frame-mapping
 * writes, to the PipeWire source and to the preview. When streaming ends, the idle card takes
 * their place. `m_mutex` guards the status, `m_write_mutex` the outputs; where both are held,
 * `m_write_mutex` comes first.
 */
#include "webcam/webcam.hpp"

#include "vellumtide/vcam/publisher.hpp"

#include "core_host/core_host.hpp"
#include "base/data_folder.hpp"
#include "base/logging.hpp"
#include "base/os_text.hpp"
#include "base/threads.hpp"

#include "vellumtide/core/mirror/client.hpp"
#include "vellumtide/vcam/placeholder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vellumtide::desktop::webcam {

namespace {

constexpr std::string_view log_target = "vellumtide_desktop::webcam";
constexpr std::uint32_t preview_width = 640;
constexpr std::uint32_t preview_height = 360;
constexpr auto writer_interval = std::chrono::seconds(1);
constexpr int addon_wait_ms = 60'000;

/// The last line the run of `argument` wrote, without the program's "vellumtide: " and "<mode> failed: " leads.
std::string last_line(std::string_view text, std::string_view argument) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // The trailing line ends are gone by now, so the last newline marks the start of the last line
    // with text. For "--register-vcam", a final line "vellumtide: register-vcam failed: missing x"
    // comes out as "missing x".
    if (const auto at = text.rfind('\n'); at != std::string_view::npos) text.remove_prefix(at + 1);
    if (text.starts_with("vellumtide: ")) text.remove_prefix(12);
    const std::string lead = std::string(argument.substr(argument.find_first_not_of('-'))) + " failed: ";
    if (text.starts_with(lead)) text.remove_prefix(lead.size());
    return std::string(text);
}

/// Runs the program with one argument and waits for it at most a minute; a run still going then is left to end
/// by itself. What it did is read from the registration afterwards; what it said on standard error (its first
/// 4 KiB) is the reason when it failed, none when it ended well.
std::optional<std::string> run_and_wait(const std::string& program, const char* argument) {
    // `argv` takes pointers to mutable characters, so the program and its argument are copied into
    // strings that outlive the spawn.
    std::string file = program;
    std::string arg = argument;
    char* argv[] = {file.data(), arg.data(), nullptr};
    int out[2] = {-1, -1};
    // Both ends close on exec, while the duplicate on standard error stays open in the child. The
    // child then holds no stray end of the pipe.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::string("can't run ") + argument + ": " + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is already closed here; left open, it would keep the pipe from ever
    // reporting its end.
    if (spawned != 0) {
        ::close(out[0]);
        logging::log(log_target, logging::Level::Warn, "can't run the virtual camera set-up", {{"program", program}});
        // `posix_spawn` returns the error number itself, so `errno` is not used here.
        return std::string("can't run ") + argument + ": " + std::strerror(spawned);
    }
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(addon_wait_ms);
    // The descriptor turns readable when the process ends, which lets one `poll` watch both the
    // exit and the output. Where the kernel refuses it the value is negative, and the end of the
    // output is taken as the sign instead.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool reading = true;
    // Read what it says until it ends, or the minute is over.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // `poll` skips negative descriptors, so a closed pipe or a missing process descriptor
        // simply drops out of the watch. Without that, a pipe at its end would wake the loop again
        // and again.
        pollfd watch[2] = {{ended, POLLIN, 0}, {reading ? out[0] : -1, POLLIN, 0}};
        if (::poll(watch, 2, static_cast<int>(left.count())) <= 0) break;
        if (watch[1].revents != 0) {
            char chunk[1024];
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            if (got <= 0) {
                reading = false;
            } else if (said.size() < 4096) {
                // More than the bound is read and dropped, so the run never blocks on a full pipe.
                said.append(chunk, std::min(static_cast<std::size_t>(got), 4096 - said.size()));
            }
        }
        if (watch[0].revents != 0 || (ended < 0 && !reading)) break;
    }
    if (ended >= 0) ::close(ended);
    // What it wrote just before it ended is still in the pipe.
    for (pollfd left{out[0], POLLIN, 0}; reading && ::poll(&left, 1, 0) > 0;) {
        // Reads only what is there now, as the zero timeout above ends the loop on an empty pipe.
        // Waiting for the pipe's end could hang on another process that inherited it.
        char chunk[1024];
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        if (said.size() < 4096) said.append(chunk, std::min(static_cast<std::size_t>(got), 4096 - said.size()));
    }
    ::close(out[0]);
    int status = 0;
    // `WNOHANG` returns 0 while the process still runs. Without a process descriptor the call
    // blocks, because a closed standard error doesn't mean the process has ended.
    if (::waitpid(pid, &status, ended >= 0 ? WNOHANG : 0) == 0) {
        // Still running after the wait: it is not waited for any longer, and reaped when it ends.
        std::thread([pid] {
            int ignored = 0;
            (void)::waitpid(pid, &ignored, 0);
        }).detach();
        return std::string(argument) + " did not finish within a minute";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (auto line = last_line(said, argument); !line.empty()) return line;
    // A run ended by a signal gets 128 plus its number, as shells report it: signal 9 reads as
    // status 137.
    return std::string(argument) + " ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

std::string hresult_text(vcam::HRESULT hr) {
    char text[16];
    // The cast keeps a negative code to eight digits: -2147467259 prints as 0x80004005. That is
    // ten characters and the zero, within the 16.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(hr));
    return text;
}

// Only exact matches are kept, so 1440 becomes 720, not the nearest larger choice.
std::uint32_t canonical_height(int height) {
    if (height == 2160 || height == 1080) return static_cast<std::uint32_t>(height);
    return 720;
}

// Case and surrounding blanks don't matter, so " Front" is the front camera; other text, empty
// included, means the back one.
bool is_front(std::string_view text) { return ascii_lower(ascii_trim(text)) == "front"; }

/// The sink of one webcam stream: its first format starts the decoding thread; packets go to it without
/// waiting, and a full queue drops the packet and asks the phone for a key frame.
class StreamSink final : public core::session::WebcamSink {
public:
    StreamSink(std::weak_ptr<Webcam> webcam, protocol::DeviceId device)
        : m_webcam(std::move(webcam)), m_device(device) {}
    ~StreamSink() override {
        // After the stream's end the thread finishes what is queued; a sink dropped without an end stops it.
        if (m_queue && !m_ended) m_queue->close();
        // Waits until `decode_loop` has returned, so dropping a sink can take as long as decoding
        // what is still queued.
        if (m_thread.joinable()) m_thread.join();
    }

    // Each format is reported to `Webcam` at once, but it reaches the decoder through the queue,
    // behind the packets pushed before it. Those are thus still decoded under the old format.
    // `send` waits for room here, because a dropped format would leave the decoder with the wrong
    // codec or size.
    void configure(protocol::WebcamParams format) override {
        std::uint64_t stream = 0;
        if (auto webcam = m_webcam.lock()) stream = webcam->stream_started(m_device, format);
        if (!m_queue) {
            m_queue = std::make_shared<DecoderQueue>();
            m_pending = std::make_shared<std::atomic<std::uint64_t>>(0);
            try {
                // The thread holds the webcam weakly, so decoding doesn't keep it alive, and
                // shares ownership of the queue and the counter.
                m_thread = std::thread([weak = m_webcam, device = m_device, stream, queue = m_queue, pending = m_pending] {
                    threads::name_current("webcam-decoder");
                    decode_loop(weak, device, stream, queue, pending);
                });
            } catch (const std::system_error& error) {
                logging::log(log_target, logging::Level::Error, "can't start the webcam decoder",
                             {{"error", error.what()}});
                // No thread will empty the queue. Closed, it makes the `send` below and later
                // pushes return at once instead of filling up.
                m_queue->close();
            }
        }
        (void)m_queue->send(std::move(format));
    }

    void push(bool keyframe, std::uint64_t timestamp, std::vector<std::uint8_t> payload) override {
        if (!m_queue) return;
        // Counted before the packet is queued. The decoder may take it at once and count it off,
        // and an unsigned counter still at 0 would wrap round. A refused packet is taken off again
        // below.
        m_pending->fetch_add(1);
        const auto offered = m_queue->try_send(DecoderQueue::Packet{keyframe, timestamp, std::move(payload)});
        if (offered == DecoderQueue::Offer::Queued) return;
        m_pending->fetch_sub(1);
        // A lost packet leaves later ones without the picture they build on, hence the key frame.
        // A closed queue has no decoder left to use one.
        if (offered == DecoderQueue::Offer::Full) {
            if (auto webcam = m_webcam.lock()) webcam->request_keyframe(m_device);
        }
    }

    void stop() override {
        // The end queues behind the last packets, so they are still decoded. If the queue was
        // already closed, `m_ended` stays false and the destructor closes it again, which does no
        // harm.
        if (m_queue) m_ended = m_queue->send(DecoderQueue::End{});
    }

private:
    std::weak_ptr<Webcam> m_webcam;
    protocol::DeviceId m_device;
    std::shared_ptr<DecoderQueue> m_queue;
    // Packets pushed but not yet taken by the decoder; `decode_loop` reads from it whether it has
    // fallen behind.
    std::shared_ptr<std::atomic<std::uint64_t>> m_pending;
    bool m_ended = false;
    std::thread m_thread;
};

}  // namespace

// Heights other than 2160 and 1080 keep the size and bit rate that `Options` starts with. The
// frame rate is left as it is for every height.
Options options_for(std::uint32_t height, bool front) {
    Options options;
    options.camera = front ? "front" : "back";
    if (height == 2160) {
        options.width = 3840, options.height = 2160, options.bitrate = 20'000'000;
    } else if (height == 1080) {
        options.width = 1920, options.height = 1080, options.bitrate = 8'000'000;
    }
    return options;
}

std::uint32_t height_class(std::uint32_t width, std::uint32_t height) {
    // The shorter side decides, so an upright 1080 × 1920 picture is 1080 like a lying one. The
    // bounds sit below the nominal heights: 1072 still counts as 1080, and 1440 does too.
    const auto shorter = std::min(width, height);
    if (shorter >= 2000) return 2160;
    if (shorter >= 1000) return 1080;
    return 720;
}

// For formats and the end, which have no bytes. `m_bytes` isn't raised here although `receive`
// takes a packet's size off it, so packets must go through `try_send` or the count would wrap.
bool DecoderQueue::send(Message message) {
    std::unique_lock lock(m_mutex);
    // `close` also ends the wait, so a sender isn't stuck when the decoder has gone.
    m_changed.wait(lock, [&] { return m_closed || m_messages.size() < queue_capacity; });
    if (m_closed) return false;
    m_messages.push_back(std::move(message));
    m_changed.notify_all();
    return true;
}

namespace {
std::size_t bytes_of(const DecoderQueue::Message& message) {
    const auto* packet = std::get_if<DecoderQueue::Packet>(&message);
    return packet ? packet->bytes.size() : 0;
}
}  // namespace

DecoderQueue::Offer DecoderQueue::try_send(Message message) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return Offer::Closed;
    const std::size_t bytes = bytes_of(message);
    // Two bounds hold: the number of messages and the bytes of their packets. A single packet
    // above the byte bound is refused even by an empty queue.
    if (m_messages.size() >= queue_capacity || m_bytes + bytes > queue_capacity_bytes) return Offer::Full;
    m_bytes += bytes;
    m_messages.push_back(std::move(message));
    m_changed.notify_all();
    return Offer::Queued;
}

std::optional<DecoderQueue::Message> DecoderQueue::receive() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed || !m_messages.empty(); });
    // Empty after the wait means closed, since `close` clears the messages. That ends the
    // decoder's loop.
    if (m_messages.empty()) return std::nullopt;
    auto message = std::move(m_messages.front());
    m_messages.pop_front();
    m_bytes -= bytes_of(message);
    // Senders and the receiver wait on the same condition, so all are woken; waking just one could
    // pick a thread whose condition still doesn't hold.
    m_changed.notify_all();
    return message;
}

// Drops what is still queued, unlike an `End` message, which lets the decoder finish first.
// Calling it again changes nothing.
void DecoderQueue::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_messages.clear();
    m_bytes = 0;
    m_changed.notify_all();
}

std::size_t DecoderQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

// The tag and the label are read from `m_context`, as the `context` parameter has been moved from
// by then.
Webcam::Webcam(DesktopContext context, Services services, std::shared_ptr<IdleCard> card)
    : m_context(std::move(context)), m_services(std::move(services)), m_card(std::move(card)),
      m_node_tag(instance_tag(m_context.data_dir, default_data_dir())),
      m_instance_label(instance_label(m_context.data_dir, default_data_dir())) {
    if (const auto saved = m_context.saved_settings()) {
        // A saved height goes through the same narrowing as a chosen one, so an odd value in the
        // settings becomes 720.
        m_height = canonical_height(static_cast<int>(saved->webcam_height));
        m_mirror = saved->webcam_mirror;
        m_front = is_front(saved->webcam_camera);
    }
}

Webcam::~Webcam() = default;

std::shared_ptr<Webcam> make(DesktopContext context, Services services, std::shared_ptr<IdleCard> card) {
    // The context is copied, not moved, because its host is needed on the next line. The object
    // has to be in a `shared_ptr`, since its callbacks and sinks take `weak_from_this`.
    auto made = std::make_shared<Webcam>(context, std::move(services), std::move(card));
    context.host.add_stage(made);
    made->publish_idle_card();
    return made;
}

std::string Webcam::tr(std::string_view text) const {
    return m_services.translate ? m_services.translate("Webcam", text) : std::string(text);
}

void Webcam::notify() const { m_context.state().notify(state::mask_webcam); }

void Webcam::save(const std::function<void(settings::Settings&)>& change) const {
    settings::Store& writer = m_context.host.settings();
    // A failed save is only logged: the choice already made in memory holds for this run.
    if (auto saved = writer.update(change); !saved) {
        logging::log(log_target, logging::Level::Warn, "can't save webcam settings", {{"error", saved.error().message}});
    }
}

Status Webcam::status() const {
    std::lock_guard lock(m_mutex);
    return m_status;
}

bool Webcam::active() const {
    std::lock_guard lock(m_mutex);
    return m_status.phase == Phase::Asking || m_status.phase == Phase::Streaming;
}

Options Webcam::options() const { return options_for(m_height.load(), m_front.load()); }

std::optional<protocol::DeviceId> Webcam::selected_phone() {
    return m_card ? m_card->selected_phone() : std::nullopt;
}

std::string Webcam::phone_name(const std::optional<protocol::DeviceId>& device) {
    return m_card ? m_card->phone_name(device) : std::string();
}

void Webcam::publish_idle_card() {
    // Pictures of a running stream own the outputs, so the card is left out until the phase
    // changes.
    if (status().phase == Phase::Streaming) return;
    if (m_card) m_card->publish();
    const std::string name = show_card_on_camera();
    if (!preview_wanted() || !m_services.show) return;
    mirror::BgraPicture picture{preview_width, preview_height, {}};
    // Four bytes a pixel: 640 × 360 × 4 = 921,600 bytes.
    picture.pixels.resize(std::size_t{preview_width} * preview_height * 4);
    vcam::placeholder::render(picture.pixels, preview_width, preview_height, name);
    m_services.show(preview_stream, picture);
}

std::string Webcam::show_card_on_camera() {
    // The name is returned even when no camera takes the card, because `publish_idle_card` draws
    // it into the preview too.
    const std::string name = phone_name(selected_phone());
    // Under the writers' lock with the phase read again: a stream's last picture can't follow the card.
    std::lock_guard lock(m_write_mutex);
    if (m_source && !m_closed && status().phase != Phase::Streaming) {
        m_source->set_description(source_description(name, m_instance_label));
        m_source->show_card(name);
    }
    return name;
}

void Webcam::select_phone(const protocol::DeviceId& device) {
    if (m_card) m_card->select(device);
    save([text = device.to_string()](settings::Settings& s) { s.webcam_phone = text; });
    publish_idle_card();
    notify();
}

void Webcam::start(std::optional<protocol::DeviceId> device) {
    if (!device) device = selected_phone();
    if (!device) return;
    // The phone asked becomes the selected one, also when it was named only for this start, so the
    // idle card and the next start use it.
    select_phone(*device);
    {
        std::lock_guard lock(m_mutex);
        // Set before the request is spawned: the answer's handler compares phase and device with
        // these and would otherwise discard a refusal.
        m_status = Status{Phase::Asking, *device, 0, 0, 0, {}};
    }
    notify();
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    const auto wanted = options();
    core::requests::WebcamOptions asked{wanted.camera, wanted.width, wanted.height, wanted.fps, wanted.bitrate};
    // The lambda captures nothing and gets its values as parameters. Parameters are kept in the
    // coroutine's frame, while captures would die with the lambda object at the end of this
    // statement, before the phone answers.
    m_context.spawn([](std::weak_ptr<Webcam> weak, std::shared_ptr<const core::mirror::Client> client,
                       protocol::DeviceId device,
                       core::requests::WebcamOptions options) -> boost::asio::awaitable<void> {
        auto asking = client->start_webcam(device, std::move(options));
        auto asked = co_await std::move(asking);
        auto self = weak.lock();
        // An accepted request changes nothing here; the phase moves to streaming when the stream
        // itself arrives.
        if (!self || asked) co_return;
        using Kind = core::RequestError::Kind;
        std::string message;
        switch (asked.error().kind()) {
        case Kind::NotPaired:
        case Kind::Offline: message = self->tr("The phone isn't connected."); break;
        case Kind::Denied: message = self->tr("Webcam is turned off for this phone."); break;
        case Kind::Unsupported:
            message = self->tr("This phone's app doesn't support Webcam yet. Update Vellumtide on the phone.");
            break;
        default:
            message = self->m_services.error_text ? self->m_services.error_text(asked.error()) : asked.error().message();
        }
        logging::log(log_target, logging::Level::Info, "the phone didn't start its camera",
                     {{"error", asked.error().message()}});
        {
            std::lock_guard lock(self->m_mutex);
            // A stop or a start with another phone meanwhile keeps its own phase.
            if (self->m_status.phase != Phase::Asking || self->m_status.device != device) co_return;
            self->m_status = Status{Phase::Ended, std::nullopt, 0, 0, 0, std::move(message)};
        }
        // Called after the lock's scope has ended, since `publish_idle_card` reads `status`, which
        // takes the same mutex.
        self->publish_idle_card();
        self->notify();
    }(weak_from_this(), std::move(client), *device, std::move(asked)));
}

void Webcam::stop() {
    std::optional<protocol::DeviceId> device;
    {
        std::lock_guard lock(m_mutex);
        // The device is noted before the status is cleared, and only for a session that is asking
        // or streaming. Stopping an ended session therefore clears its message without sending the
        // phone anything.
        if (m_status.phase == Phase::Asking || m_status.phase == Phase::Streaming) device = m_status.device;
        m_status = Status{};
    }
    if (m_card) m_card->set_streaming(false);
    publish_idle_card();
    notify();
    auto client = m_context.client<core::mirror::Client>();
    if (!device || !client) return;
    m_context.spawn(client->stop_webcam(*device));
}

// Sends the phone the current options without stopping first, and does nothing unless a session is
// asking or streaming. The old stream may end after the new one began, which `loop_ended` tells
// apart by number.
void Webcam::restart() {
    std::optional<protocol::DeviceId> device;
    {
        std::lock_guard lock(m_mutex);
        if (m_status.phase == Phase::Asking || m_status.phase == Phase::Streaming) device = m_status.device;
    }
    auto client = m_context.client<core::mirror::Client>();
    if (!device || !client) return;
    const auto wanted = options();
    core::requests::WebcamOptions asked{wanted.camera, wanted.width, wanted.height, wanted.fps, wanted.bitrate};
    m_context.spawn([](std::shared_ptr<const core::mirror::Client> client,
                       protocol::DeviceId device,
                       core::requests::WebcamOptions options) -> boost::asio::awaitable<void> {
        // The phase stays as it is whatever the phone answers.
        auto asking = client->start_webcam(device, std::move(options));
        (void)co_await std::move(asking);
    }(std::move(client), *device, std::move(asked)));
}

void Webcam::set_resolution(int height) {
    const auto chosen = canonical_height(height);
    // The exchange stores the new height and yields the old one in a single step. Choosing the
    // same height again saves it but neither resizes the camera nor asks the phone anew.
    const auto previous = m_height.exchange(chosen);
    save([chosen](settings::Settings& s) { s.webcam_height = chosen; });
    if (previous != chosen && status().phase != Phase::Streaming) {
        // The card shows at the size the phone will be asked for; a streaming phone's pictures set it.
        const auto preset = options_for(chosen, false);
        std::lock_guard lock(m_write_mutex);
        if (m_source) m_source->resize(preset.width, preset.height);
    }
    notify();
    if (previous != chosen) restart();
}

void Webcam::set_camera(std::string_view camera) {
    const bool front = is_front(camera);
    const bool previous = m_front.exchange(front);
    // The same side again returns before saving, so a running session isn't restarted for nothing.
    if (previous == front) return;
    save([front](settings::Settings& s) { s.webcam_camera = front ? "front" : "back"; });
    notify();
    restart();
}

void Webcam::set_mirror(bool on) {
    // No restart is needed: pictures are mirrored on this side, and `decode_loop` reads the flag
    // for each one it shows.
    m_mirror = on;
    save([on](settings::Settings& s) { s.webcam_mirror = on; });
    notify();
}

void Webcam::set_preview_visible(unsigned owner, bool visible) {
    if (owner != preview_home && owner != preview_settings) return;
    // The atomic step returns the bits from before the change, from which the ones after it are
    // worked out. Only the first preview to appear draws the card and only the last to go drops
    // the picture; with both shown, hiding one does neither.
    const unsigned before = visible ? m_preview.fetch_or(owner) : m_preview.fetch_and(~owner);
    const unsigned after = visible ? (before | owner) : (before & ~owner);
    if (before == 0 && after != 0) {
        publish_idle_card();
    } else if (after == 0 && before != 0 && status().phase != Phase::Streaming && m_services.drop) {
        m_services.drop(preview_stream);
    }
}

Webcam::Trimmed Webcam::trim() {
    Trimmed out;
    // Clears the wish for a preview and hands the owners' bits back to the caller.
    out.owners = m_preview.exchange(0);
    const Phase phase = status().phase;
    if (phase != Phase::Streaming && m_services.drop) m_services.drop(preview_stream);
    // Asking keeps the mapping as well, as the stream about to come needs it.
    if (phase != Phase::Streaming && phase != Phase::Asking && m_card) out.mapping = m_card->release_own_mapping();
    return out;
}

std::shared_ptr<core::session::WebcamSink> Webcam::open_sink(const protocol::DeviceId& device) {
    return std::make_shared<StreamSink>(weak_from_this(), device);
}

// Returns the stream's number, which `decode_loop` later gives to `loop_ended`. Numbers rise by
// one with each call, so an older stream can be told from the current one.
std::uint64_t Webcam::stream_started(const protocol::DeviceId& device, const protocol::WebcamParams& format) {
    const auto cls = height_class(format.width, format.height);
    // The phone's actual size becomes the chosen height, saved only when it differs. A phone asked
    // for 2160 that sends 1920 × 1080 sets the choice to 1080.
    if (m_height.exchange(cls) != cls) save([cls](settings::Settings& s) { s.webcam_height = cls; });
    m_uhd = format.max_height >= 2160;
    if (m_card) {
        m_card->select(device);
        m_card->set_streaming(true);
    }
    std::uint64_t stream = 0;
    {
        // The phase turns to streaming before the writers' lock is taken below. An idle card on
        // the camera is thus either drawn before the resize or held back by the phase.
        std::lock_guard lock(m_mutex);
        m_status = Status{Phase::Streaming, device, format.width, format.height, format.fps, {}};
        stream = ++m_streams;
    }
    {
        // The camera's node takes the stream's size now, on the same node, so its readers stay linked.
        std::lock_guard lock(m_write_mutex);
        if (m_source) m_source->resize(format.width, format.height);
    }
    notify();
    return stream;
}

void Webcam::after_apply(const core::node::NodeEvent& event) {
    std::optional<protocol::DeviceId> gone;
    if (const auto* stream = std::get_if<core::node::event::WebcamStream>(&event)) {
        if (stream->active) {
            {
                std::lock_guard lock(m_mutex);
                // The sink has already reported this stream with its real size, which the values
                // below would overwrite.
                if (m_status.phase == Phase::Streaming && m_status.device == stream->peer) return;
                // The event carries no size, so these values hold until the sink's format arrives
                // and `stream_started` sets the real ones.
                m_status = Status{Phase::Streaming, stream->peer, 1280, 720, 30, {}};
            }
            if (m_card) {
                m_card->select(stream->peer);
                m_card->set_streaming(true);
            }
            notify();
            return;
        }
        // An ended stream, a removed phone and a lost link are handled alike from here on.
        gone = stream->peer;
    } else if (const auto* removed = std::get_if<core::node::event::PeerRemoved>(&event)) {
        gone = removed->peer;
    } else if (const auto* link = std::get_if<core::node::event::PeerLink>(&event)) {
        if (std::holds_alternative<core::node::LinkOffline>(link->state)) gone = link->peer;
    }
    if (!gone) return;
    {
        std::lock_guard lock(m_mutex);
        // The phase is checked too, and a phone other than the session's own doesn't end the
        // session.
        const bool ours = (m_status.phase == Phase::Asking || m_status.phase == Phase::Streaming) && m_status.device == gone;
        if (!ours) return;
        m_status = Status{};
    }
    if (m_card) m_card->set_streaming(false);
    publish_idle_card();
    notify();
}

void Webcam::cannot_decode() {
    {
        std::lock_guard lock(m_mutex);
        // The phone's id is dropped and the reason kept, so the phase shows as ended with this
        // text until the next start or stop.
        m_status = Status{Phase::Ended, std::nullopt, 0, 0, 0, tr("This PC can't decode the phone's camera video.")};
    }
    if (m_card) m_card->set_streaming(false);
    publish_idle_card();
    notify();
}

void Webcam::loop_ended(const protocol::DeviceId& device, std::uint64_t stream) {
    {
        std::lock_guard lock(m_mutex);
        // A stream the phone replaced (a restart with new options) ends after its successor began.
        if (m_status.phase == Phase::Streaming && m_status.device == device && m_streams == stream) m_status = Status{};
        // Another phone streaming meanwhile keeps the mapping for its pictures.
        if (m_status.phase != Phase::Streaming && m_card) m_card->set_streaming(false);
    }
    publish_idle_card();
    // A wanted preview has just been given the card; with no preview shown, the last picture would
    // only take up memory.
    if (status().phase != Phase::Streaming && !preview_wanted() && m_services.drop) m_services.drop(preview_stream);
    notify();
}

void Webcam::request_keyframe(const protocol::DeviceId& device) {
    m_keyframes.fetch_add(1);
    auto client = m_context.client<core::mirror::Client>();
    if (!client) return;
    m_context.spawn(client->request_webcam_keyframe(device));
}

void Webcam::write_picture(vcam::shm::FrameWriter& writer, std::string_view name, const mirror::BgraPicture& picture,
                           std::uint64_t time) {
    std::lock_guard lock(m_write_mutex);
    // Checked under the lock, so once `close` has set the flag, a decoder still running writes
    // nothing more.
    if (m_closed) return;
    writer.write_frame(name, picture.width, picture.height, time, picture.pixels, false);
}

void Webcam::open_camera() {
    // An added, renamed or unpaired phone changes the name on the PipeWire camera's card and in its description.
    if (m_card) {
        m_card->on_change([weak = weak_from_this()] {
            if (auto webcam = weak.lock()) (void)webcam->show_card_on_camera();
        });
    }
    // The node starts at the size the phone will be asked for, so a stream that keeps to it needs
    // no change of size.
    const auto wanted = options();
    const std::string name = phone_name(selected_phone());
    {
        std::lock_guard lock(m_write_mutex);
        // A second call leaves the existing camera alone, and after `close` none is opened.
        if (m_closed || m_source) return;
        auto opened = PipeWireSource::open(
            {source_node_name(m_node_tag), source_description(name, m_instance_label), wanted.width, wanted.height,
             wanted.fps},
            [weak = weak_from_this()](bool connected, const std::string& reason) {
                // The source belongs to the webcam, so its callback holds the webcam weakly; a
                // strong pointer would be a cycle that keeps both alive.
                if (auto self = weak.lock()) self->camera_connection_changed(connected, reason);
            });
        if (!opened) {
            logging::log(log_target, logging::Level::Warn, "no PipeWire camera for the webcam",
                         {{"error", opened.error()}});
            return;
        }
        m_source = std::move(*opened);
    }
    // The idle card went out before the camera existed: the camera shows it from its start.
    (void)show_card_on_camera();
}

void Webcam::camera_connection_changed(bool connected, const std::string& reason) {
    // On the source's loop: nothing here waits for the writers' lock, which `close` holds while it removes the node.
    const std::string node = source_node_name(m_node_tag);
    if (connected) {
        logging::log(log_target, logging::Level::Info, "webcam published as a PipeWire camera", {{"node", node}});
    } else {
        logging::log(log_target, logging::Level::Info, "no PipeWire camera for the webcam", {{"error", reason}});
    }
    // Only a change is announced. Repeated failures to connect are logged above but don't wake the
    // listeners again.
    if (m_published.exchange(connected) != connected) notify();
}

void Webcam::publish_camera(const protocol::DeviceId& device, std::string_view name, const mirror::BgraPicture& picture,
                            std::uint64_t time) {
    // The status is read below with this lock held, as in `show_card_on_camera`: `m_write_mutex`
    // first, then `m_mutex`. Code that holds `m_mutex` must not wait for this one, or the two
    // could deadlock.
    std::lock_guard lock(m_write_mutex);
    if (m_closed || !m_source) return;
    // A stopped session's last pictures, still decoding, don't replace the card.
    const Status now = status();
    if (now.phase != Phase::Streaming || now.device != device) return;
    m_source->set_description(source_description(name, m_instance_label));
    (void)m_source->offer(picture.width, picture.height, picture.pixels, time);
}

// Lets `decode_loop` skip copying a picture into memory when no program reads the camera.
bool Webcam::camera_wants_pictures() {
    std::lock_guard lock(m_write_mutex);
    return !m_closed && m_source && m_source->streaming();
}

void Webcam::close() {
    std::unique_ptr<PipeWireSource> source;
    {
        std::lock_guard lock(m_write_mutex);
        m_closed = true;
        // Taken out under the lock and removed after it is released. A decoder thread asking for
        // the lock isn't held up while the server confirms, and finds no source afterwards.
        source = std::move(m_source);
    }
    if (source) {
        // The node is taken off the server before the connection closes, not left for the server to find dead.
        if (source->remove()) {
            logging::log(log_target, logging::Level::Info, "removed the PipeWire camera",
                         {{"node", source_node_name(m_node_tag)}});
        }
        source.reset();
        // Set after the source and its loop are gone, so no late callback turns it back. The
        // `notify` in `stop` below announces it.
        m_published = false;
    }
    stop();
    std::thread addon;
    {
        std::lock_guard lock(m_addon_mutex);
        // Moved out so that the lock is free during the join, which can last as long as the
        // add-on's run.
        addon = std::move(m_addon);
    }
    if (addon.joinable()) addon.join();
}

void Webcam::run_addon(bool install) {
    // The exchange claims the flag, so a second call during a run returns at once. The program is
    // tested first: with none set, the flag would be raised and nothing would clear it.
    if (m_services.program.empty() || m_addon_busy.exchange(true)) return;
    {
        std::lock_guard lock(m_mutex);
        m_addon_problem.clear();
    }
    notify();
    std::lock_guard lock(m_addon_mutex);
    // The earlier run has already cleared the busy flag, so this waits for little more than its
    // last `notify`. It can't be left out: assigning to a thread that is still joinable ends the
    // program.
    if (m_addon.joinable()) m_addon.join();
    // The thread uses `this` directly, so `close` has to join it before the object is destroyed.
    m_addon = std::thread([this, install] {
        auto problem = run_and_wait(m_services.program, install ? "--register-vcam" : "--unregister-vcam");
        if (problem) {
            logging::log(log_target, logging::Level::Warn, install ? "virtual camera set-up failed" : "virtual camera removal failed",
                         {{"error", *problem}});
            std::string text = tr(install ? "Set up failed: %1" : "Remove failed: %1");
            // The reason replaces the first "%1" by hand, as the text is no `QString`. A
            // translation without the mark is shown as it is.
            if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, *problem);
            std::lock_guard lock(m_mutex);
            m_addon_problem = std::move(text);
        }
        // Cleared after the problem is stored, so whoever sees the run finished also finds its
        // reason.
        m_addon_busy = false;
        notify();
    });
}

std::string Webcam::addon_problem() const {
    std::lock_guard lock(m_mutex);
    return m_addon_problem;
}

std::shared_ptr<vcam::shm::FrameWriter> Webcam::frame_writer() { return m_card ? m_card->frame_writer() : nullptr; }

bool probe_hevc_with(
    const std::function<mirror::MediaResult<std::unique_ptr<mirror::VideoDecoder>>(std::string_view)>& open) {
    auto decoder = open("h265");
    if (!decoder) {
        logging::log(log_target, logging::Level::Info, "HEVC decoder unavailable", {{"error", decoder.error().message}});
        return false;
    }
    // A decoder that opens but works on the processor counts as unsupported.
    const bool supported = (*decoder)->on_gpu();
    logging::log(log_target, logging::Level::Info, "HEVC decoder probe", {{"supported", supported ? "true" : "false"}});
    return supported;
}

bool probe_hevc() {
    // The answer is worked out once per run and then reused; a static local is initialised by one
    // thread while others wait.
    static const bool supported = [] {
        // Only a GPU decoder counts, and this build makes none: the answer is known without opening libavcodec,
        // which the capability list asks for at start, long before anything is decoded.
        if (!mirror::opens_gpu_decoders()) {
            logging::log(log_target, logging::Level::Info, "HEVC decoder probe", {{"supported", "false"}});
            return false;
        }
        return probe_hevc_with([](std::string_view codec) { return mirror::open_decoder(codec); });
    }();
    return supported;
}

// The body of a sink's thread: it takes messages in order until the end, a closed queue, an
// unusable codec or the webcam's destruction. Formats set the codec and size, packets are decoded
// and the newest picture goes to the outputs. The webcam is locked anew for each packet, so it can
// go away in between. However the main loop ends, the queue is closed and the publisher and writer
// released before `loop_ended` brings the card back.
void decode_loop(std::weak_ptr<Webcam> weak, protocol::DeviceId device, std::uint64_t stream,
                 std::shared_ptr<DecoderQueue> queue, std::shared_ptr<std::atomic<std::uint64_t>> pending) {
    const auto open = [&](std::string_view codec) -> mirror::MediaResult<std::unique_ptr<mirror::VideoDecoder>> {
        auto webcam = weak.lock();
        if (webcam && webcam->services().open_decoder) return webcam->services().open_decoder(codec);
        return mirror::open_decoder(codec);
    };
    // Opened before the first format is read; a format naming another codec replaces it below.
    auto decoder = open("h264");
    if (!decoder) {
        logging::log(log_target, logging::Level::Error, "no H.264 decoder for webcam", {{"error", decoder.error().message}});
        // Closed before the return, so the sink's pushes are refused and its `send` doesn't wait
        // for a reader that is gone.
        queue->close();
        if (auto webcam = weak.lock()) webcam->cannot_decode();
        return;
    }
    logging::log(log_target, logging::Level::Info, "webcam decoder ready", {{"gpu", (*decoder)->on_gpu() ? "true" : "false"}});
    std::string name;
    std::shared_ptr<vcam::shm::FrameWriter> writer;
    if (auto webcam = weak.lock()) {
        name = webcam->phone_name(device);
        writer = webcam->frame_writer();
    }
    auto last_writer_attempt = std::chrono::steady_clock::now();
    std::uint32_t requested_width = 0, requested_height = 0;
    // A delta packet can't be decoded without the pictures before it, so packets are skipped until
    // a key frame arrives. This is set again after each format and each failure.
    bool waiting_for_keyframe = true;
    std::vector<std::uint8_t> spare;  // the last picture's pixels, for the next one
    bool shared_last = false;
    // Held in an optional so that it can be destroyed at a chosen point after the loop, before
    // `loop_ended` runs.
    std::optional<vcam::gpu::GpuPublisher> publisher_slot;
    auto& publisher = publisher_slot.emplace();

    while (auto message = queue->receive()) {
        if (std::holds_alternative<DecoderQueue::End>(*message)) break;
        if (auto* format = std::get_if<protocol::WebcamParams>(&*message)) {
            if (format->codec != (*decoder)->codec()) {
                auto changed = open(format->codec);
                if (!changed) {
                    logging::log(log_target, logging::Level::Error, "negotiated webcam decoder unavailable",
                                 {{"codec", format->codec}, {"error", changed.error().message}});
                    break;
                }
                decoder = std::move(changed);
                logging::log(log_target, logging::Level::Info, "webcam decoder changed",
                             {{"codec", format->codec}, {"gpu", (*decoder)->on_gpu() ? "true" : "false"}});
            }
            // A width of 0 means no format came before, so the first one flushes nothing.
            if (requested_width != 0 && (format->width != requested_width || format->height != requested_height)) {
                (*decoder)->flush();
            }
            requested_width = format->width;
            requested_height = format->height;
            waiting_for_keyframe = true;
            continue;
        }
        auto& packet = std::get<DecoderQueue::Packet>(*message);
        // The count before this packet was taken off, itself included: 1 means nothing waits
        // behind it, 3 means two more do. It is lowered before the skip below, as skipped packets
        // have left the queue too.
        const auto previous = pending->fetch_sub(1);
        if (waiting_for_keyframe && !packet.key_frame) continue;
        auto decoded = (*decoder)->decode(packet.bytes, packet.time);
        auto webcam = weak.lock();
        if (!webcam) break;
        if (!decoded) {
            logging::log(log_target, logging::Level::Debug, "webcam packet didn't decode", {{"error", decoded.error().message}});
            (*decoder)->flush();
            webcam->request_keyframe(device);
            waiting_for_keyframe = true;
            continue;
        }
        waiting_for_keyframe = false;
        // Behind the phone: every packet is decoded, only the newest picture is shown.
        if (*decoded == 0 || previous > 1) continue;
        const bool mirrored = webcam->mirror();
        const bool preview = webcam->preview_wanted() && webcam->services().show;
        // The shared textures take the decoder's surface as it is; a mirrored picture goes as CPU frames.
        bool shared = false;
        if (!mirrored) {
            if (auto surface = (*decoder)->newest_nv12(); surface) {
                // The surface can be larger than the picture, as codecs pad to whole blocks: 1088
                // rows with 1080 asked for publish 1080. Before a format has set a size, the
                // surface's own is used.
                const std::uint32_t w = requested_width == 0 ? surface->width : std::min(surface->width, requested_width);
                const std::uint32_t h =
                    requested_height == 0 ? surface->height : std::min(surface->height, requested_height);
                const vcam::gpu::DecodedTexture texture{*surface->bytes, vcam::texture::format_nv12,
                                                        surface->surface_width, surface->surface_height,
                                                        surface->bytes};
                // Three outcomes: true means the texture is shared, false leaves this picture to
                // the CPU path without a word, and an error turns the publisher off and is logged.
                if (auto published = publisher.publish(texture, w, h, surface->bt601, surface->full_range); published) {
                    shared = *published;
                } else {
                    logging::log(log_target, logging::Level::Warn, "GPU webcam sharing unavailable; using CPU frames",
                                 {{"error", hresult_text(published.error())}});
                    publisher.disable();
                }
            }
        }
        // Logged only when the way of transport changes, not for each picture.
        if (shared != shared_last) {
            logging::log(log_target, logging::Level::Info, "webcam transport changed",
                         {{"shared_textures", shared ? "true" : "false"}});
            shared_last = shared;
        }
        // With the texture shared, pixels in memory serve only the preview and the PipeWire
        // camera. When neither wants them, the costly readback is skipped.
        if (shared && !preview && !webcam->camera_wants_pictures()) continue;
        // The last picture's pixels are only copied out (the mapping, the preview's store): its buffer serves again.
        auto picture = (*decoder)->newest_bgra(requested_width, requested_height, std::move(spare));
        // Gives the moved-from buffer a definite empty state. A path that leaves before the end of
        // the loop just allocates again next time.
        spare = {};
        if (!picture) {
            logging::log(log_target, logging::Level::Warn, "webcam frame readback failed", {{"error", picture.error().message}});
            webcam->request_keyframe(device);
            waiting_for_keyframe = true;
            continue;
        }
        const std::uint32_t w = picture->width, h = picture->height;
        if (w == 0 || h == 0) continue;
        if (mirrored) {
            // Each four-byte pixel is handled as one number, so reversing a row swaps whole pixels
            // and keeps the order of their colours: a b c becomes c b a. Rows are `w` pixels
            // apart, without padding.
            auto* pixels = reinterpret_cast<std::uint32_t*>(picture->pixels.data());
            for (std::uint32_t y = 0; y < h; ++y) std::reverse(pixels + std::size_t{y} * w, pixels + std::size_t{y + 1} * w);
        }
        // A camera opened after the stream began makes its own mapping: the writer is asked for again each second.
        const auto now = std::chrono::steady_clock::now();
        if (now - last_writer_attempt >= writer_interval) {
            writer = webcam->frame_writer();
            last_writer_attempt = now;
        }
        if (!shared) {
            // Written before the texture is withdrawn below, so the mapping already holds this
            // picture when the camera turns to it.
            if (writer) webcam->write_picture(*writer, name, *picture, packet.time);
            // The camera takes the frame mapping's picture once no texture is named.
            publisher.withdraw();
        }
        webcam->publish_camera(device, name, *picture, packet.time);
        if (preview) webcam->services().show(preview_stream, *picture);
        // Taken back only after the last output has used the pixels.
        spare = std::move(picture->pixels);
    }
    // After an early exit, packets may still be queued or arriving; closing drops them and refuses
    // new ones.
    queue->close();
    // Withdraws the texture it named, so the camera goes back to the frame mapping.
    publisher_slot.reset();
    writer.reset();
    // Comes last, as it may put the idle card where this stream's pictures were. The stream's
    // number keeps it from ending a newer stream of the same phone.
    if (auto webcam = weak.lock()) webcam->loop_ended(device, stream);
}

}  // namespace vellumtide::desktop::webcam
