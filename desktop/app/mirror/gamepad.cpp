/*
 * Turns Linux evdev records into one gamepad state and sends its changes to the mirrored phone.
 * The poll asks its source for a state on each round; the source under a device folder opens a
 * controller when it has none and passes the read on to a reader, which drains the descriptor and
 * applies each record to a state it keeps between reads. An empty result means no controller, and
 * it travels up the same path: the folder source drops its reader and looks again later, while the
 * poll sends one released state and slows down.
 */
#include "mirror/gamepad.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <linux/input.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vellumtide::desktop::mirror {

GamepadState dead_zoned(GamepadState r) {
    // The limit itself passes: with zone 7850, -7849 becomes 0 and -7850 stays. Widening to int
    // lets -32768 have a positive size.
    const auto stick = [](std::int16_t v, int zone) -> std::int16_t { return std::abs(int{v}) < zone ? 0 : v; };
    r.lt = r.lt < 31 ? 0 : r.lt;
    r.rt = r.rt < 31 ? 0 : r.rt;
    r.lx = stick(r.lx, 7850);
    r.ly = stick(r.ly, 7850);
    r.rx = stick(r.rx, 8690);
    r.ry = stick(r.ry, 8690);
    return r;
}

namespace {

bool has_bit(const std::uint8_t* bits, int bit) { return (bits[bit / 8] >> (bit % 8)) & 1; }

/// One controller's input_event records from a descriptor, read without blocking, into its state.
class EvdevReader final : public GamepadSource {
public:
    EvdevReader(int fd, const std::map<std::uint16_t, AxisRange>& ranges) : m_fd(fd) {
        // The read loop ends on EAGAIN, so a descriptor left blocking would hold up the calling
        // thread once its records run out.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        // An empty or reversed range is ignored and the default kept, so `fraction` never divides
        // by zero.
        for (const auto& [code, range] : ranges)
            if (code < m_axes.size() && range.max > range.min) m_axes[code] = range;
    }
    ~EvdevReader() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    EvdevReader(const EvdevReader&) = delete;
    EvdevReader& operator=(const EvdevReader&) = delete;

    std::optional<GamepadState> read() override {
        if (m_fd < 0) return std::nullopt;
        while (true) {
            // Less than one record is held over between rounds, so there is always room to read
            // into; a request for zero bytes would return 0 and look like the end of the input.
            const ssize_t got = ::read(m_fd, m_bytes.data() + m_held, m_bytes.size() - m_held);
            if (got < 0 && errno == EINTR) continue;
            // Nothing more is waiting: the state built up so far is the answer, even when no
            // record came this time.
            if (got < 0 && errno == EAGAIN) break;
            if (got <= 0) {
                // Unplugged, or the end of a recording.
                ::close(m_fd);
                m_fd = -1;
                return std::nullopt;
            }
            m_held += static_cast<std::size_t>(got);
            // Whole records only; a part of one (a pipe may cut one) waits for its rest.
            const std::size_t whole = m_held / sizeof(input_event);
            for (std::size_t i = 0; i < whole; ++i) {
                input_event e{};
                // Copied out because the byte buffer promises no alignment for an input_event.
                std::memcpy(&e, m_bytes.data() + i * sizeof e, sizeof e);
                apply(e);
            }
            const std::size_t used = whole * sizeof(input_event);
            // The cut record moves to the front so the next read appends its rest. With 24-byte
            // records, 60 held bytes give two records and leave 12.
            std::memmove(m_bytes.data(), m_bytes.data() + used, m_held - used);
            m_held -= used;
        }
        return m_state;
    }

private:
    [[nodiscard]] double fraction(int code, int value) const {
        // Maps the value to 0 at the axis's minimum and 1 at its maximum; values outside the range
        // are clamped to those ends.
        const AxisRange a = m_axes[static_cast<std::size_t>(code)];
        return std::clamp((static_cast<double>(value) - a.min) / (static_cast<double>(a.max) - a.min), 0.0, 1.0);
    }
    [[nodiscard]] std::int16_t stick(int code, int value, bool up) const {
        // Spreads 0 to 1 over -32768 to 32767. Flipping with -v - 1 instead of -v swaps the two
        // ends exactly: -32768 becomes 32767 and 32767 becomes -32768, with neither leaving the
        // 16-bit range.
        double v = fraction(code, value) * 65535.0 - 32768.0;
        // Down is positive on this side; the phone takes up as positive.
        if (up) v = -v - 1;
        return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }

    void button(std::uint16_t bit, bool down) {
        m_state.buttons = down ? (m_state.buttons | bit) : (m_state.buttons & ~bit);
    }

    void apply(const input_event& e) {
        if (e.type == EV_KEY) {
            // Evdev sends 1 for a press, 2 for a repeat and 0 for a release, so a repeat keeps the
            // button down.
            const bool down = e.value != 0;
            switch (e.code) {
            case BTN_SOUTH: button(pad_button::a, down); break;
            case BTN_EAST: button(pad_button::b, down); break;
            // Linux defines BTN_NORTH and BTN_X as the same code, and likewise BTN_WEST and BTN_Y,
            // hence this pairing.
            case BTN_NORTH: button(pad_button::x, down); break;
            case BTN_WEST: button(pad_button::y, down); break;
            case BTN_TL: button(pad_button::left_shoulder, down); break;
            case BTN_TR: button(pad_button::right_shoulder, down); break;
            case BTN_SELECT: button(pad_button::back, down); break;
            case BTN_START: button(pad_button::start, down); break;
            case BTN_THUMBL: button(pad_button::left_thumb, down); break;
            case BTN_THUMBR: button(pad_button::right_thumb, down); break;
            case BTN_DPAD_UP: button(pad_button::up, down); break;
            case BTN_DPAD_DOWN: button(pad_button::down, down); break;
            case BTN_DPAD_LEFT: button(pad_button::left, down); break;
            case BTN_DPAD_RIGHT: button(pad_button::right, down); break;
            default: break;
            }
        } else if (e.type == EV_ABS) {
            switch (e.code) {
            case ABS_X: m_state.lx = stick(ABS_X, e.value, false); break;
            case ABS_Y: m_state.ly = stick(ABS_Y, e.value, true); break;
            case ABS_RX: m_state.rx = stick(ABS_RX, e.value, false); break;
            case ABS_RY: m_state.ry = stick(ABS_RY, e.value, true); break;
            case ABS_Z: m_state.lt = static_cast<std::uint8_t>(std::lround(fraction(ABS_Z, e.value) * 255)); break;
            case ABS_RZ: m_state.rt = static_cast<std::uint8_t>(std::lround(fraction(ABS_RZ, e.value) * 255)); break;
            // A hat reports one signed value per axis, so both directions are set each time: going
            // from -1 to 1 releases left as it presses right, and 0 releases both.
            case ABS_HAT0X:
                button(pad_button::left, e.value < 0);
                button(pad_button::right, e.value > 0);
                break;
            case ABS_HAT0Y:
                button(pad_button::up, e.value < 0);
                button(pad_button::down, e.value > 0);
                break;
            default: break;
            }
        }
    }

    // Owned by the reader; -1 once the input has ended, after which `read` gives none for good.
    int m_fd = -1;
    GamepadState m_state;
    std::array<AxisRange, ABS_CNT> m_axes{};
    std::array<std::uint8_t, 64 * sizeof(input_event)> m_bytes{};
    // Bytes at the front of `m_bytes` not yet applied.
    std::size_t m_held = 0;
};

// Keeps at most one controller open and finds another after it goes.
class EvdevGamepads final : public GamepadSource {
public:
    explicit EvdevGamepads(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    std::optional<GamepadState> read() override {
        if (!m_reader && !open_device()) return std::nullopt;
        auto state = m_reader->read();
        // Dropping the reader lets a later call look for a device again.
        if (!state) m_reader.reset();
        return state;
    }

private:
    bool open_device() {
        const auto now = std::chrono::steady_clock::now();
        // A look opens and queries the event devices, so calls that come sooner give up here.
        // Polled every 250 ms, about one call in eight really looks.
        if (m_last_look && now - *m_last_look < std::chrono::seconds(2)) return false;
        m_last_look = now;
        std::error_code ec;
        // With `ec`, a folder that can't be opened gives an empty loop instead of an exception.
        // The iterator's order is unspecified, so with several controllers the one found first
        // need not have the lowest number.
        for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec)) {
            if (!entry.path().filename().string().starts_with("event")) continue;
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            // One bit for each key code from 0 to KEY_MAX.
            std::array<std::uint8_t, KEY_MAX / 8 + 1> keys{};
            if (::ioctl(fd, EVIOCGBIT(EV_KEY, keys.size()), keys.data()) < 0 || !has_bit(keys.data(), BTN_GAMEPAD)) {
                ::close(fd);
                continue;
            }
            std::map<std::uint16_t, AxisRange> ranges;
            // An axis the device lacks, or one with an unusable range, is left out and so keeps
            // the reader's default range.
            for (int code : {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ}) {
                input_absinfo info{};
                if (::ioctl(fd, EVIOCGABS(code), &info) == 0 && info.maximum > info.minimum)
                    ranges[static_cast<std::uint16_t>(code)] = AxisRange{info.minimum, info.maximum};
            }
            // The reader owns the descriptor from here on and closes it.
            m_reader = std::make_unique<EvdevReader>(fd, ranges);
            return true;
        }
        return false;
    }

    std::filesystem::path m_folder;
    std::optional<std::chrono::steady_clock::time_point> m_last_look;
    std::unique_ptr<EvdevReader> m_reader;
};

}  // namespace

std::shared_ptr<GamepadSource> evdev_gamepads(std::filesystem::path folder) {
    return std::make_shared<EvdevGamepads>(std::move(folder));
}

std::shared_ptr<GamepadSource> evdev_records(int fd, const std::map<std::uint16_t, AxisRange>& ranges) {
    return std::make_shared<EvdevReader>(fd, ranges);
}

boost::asio::awaitable<void> gamepad_poll(std::shared_ptr<GamepadSource> source, GamepadTarget target,
                                          std::shared_ptr<std::atomic<bool>> running) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    GamepadState last{};
    while (true) {
        auto window = target.window();
        if (!window) {
            // A window that began showing after the look above found the flag still set: look once more.
            running->store(false);
            window = target.window();
            // If the flag was set again in between, whoever set it has started another poll and
            // this one leaves. Otherwise the exchange takes the flag back and this poll goes on,
            // so two never run together.
            if (!window || running->exchange(true)) co_return;
        }
        // A null source counts as no controller.
        const auto reading = source ? source->read() : std::nullopt;
        if (reading) {
            const auto state = dead_zoned(*reading);
            // Compared after the dead zones, so a resting stick that trembles inside its zone
            // sends nothing.
            if (state != last) {
                last = state;
                target.send(*window, state);
            }
        } else if (last != GamepadState{}) {
            // Releases what was held when the controller went, so no button stays pressed on the
            // phone; `last` is then all zero and this is not sent again.
            last = {};
            target.send(*window, last);
        }
        timer.expires_after(reading ? pad_read_every : pad_look_every);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace vellumtide::desktop::mirror
