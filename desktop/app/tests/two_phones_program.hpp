#pragma once
// The real program on a private X server with two scripted phones stored as its paired phones and connected to
// it, made once for a whole suite: the allowed phone has the feature toggles the suite names switched on, the
// stranger has none. Include it after gtest (Xlib's macros).

#include "paired_display.hpp"
#include "screen_reader.hpp"
#include "vellumtide/core/node/ports.hpp"
#include "vellumtide/core/store/store.hpp"
#include "vellumtide/test_support/phone_process.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumtide::desktop::test {

struct TwoPhonesProgram {
    TempDir dir;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<PairedProgram> paired;
    std::unique_ptr<test_support::PhoneProcess> allowed;   // the suite's toggles on
    std::unique_ptr<test_support::PhoneProcess> stranger;  // no toggle ever set
    std::unique_ptr<ScreenReader> reader;                  // when the suite asked for one

    TwoPhonesProgram() = default;
    TwoPhonesProgram(const TwoPhonesProgram&) = delete;
    TwoPhonesProgram& operator=(const TwoPhonesProgram&) = delete;
    /// The phones quit first, then the program ends.
    ~TwoPhonesProgram() {
        if (allowed) (void)allowed->command("quit");
        if (stranger) (void)stranger->command("quit");
        if (paired && paired->running()) paired->program().stop();
    }

    /// Starts the display, stores both phones with `toggles` on for the allowed one, starts the program with
    /// `extra_env` and connects both phones, the allowed one with `more_caps` beside its usual capabilities;
    /// with `read`, a screen reader's view of the window as well. What failed otherwise.
    [[nodiscard]] std::expected<void, std::string> start(const std::vector<std::string>& toggles,
                                                         const std::vector<std::pair<std::string, std::string>>& extra_env = {},
                                                         const std::vector<std::string>& more_caps = {},
                                                         bool read = false) {
        display = std::make_unique<PrivateDisplay>(dir.path() / "x");
        if (!display->started()) return std::unexpected(display->error());
        auto env = display->env();
        if (read) {
            reader = std::make_unique<ScreenReader>(dir.path() / "reader", *display);
            if (reader->bus().address().empty()) return std::unexpected("no bus for the screen reader: " + reader->bus().log());
            for (auto& e : reader->program_env()) env.push_back(std::move(e));
        }
        for (const auto& e : extra_env) env.push_back(e);
        paired = std::make_unique<PairedProgram>(dir.path() / "pc", env);
        if (auto done = paired->pair(); !done) return std::unexpected(done.error().message);
        paired->stop_phone();
        allowed = std::make_unique<test_support::PhoneProcess>(dir.path() / "allowed");
        stranger = std::make_unique<test_support::PhoneProcess>(dir.path() / "stranger");
        if (!allowed->started() || !stranger->started()) return std::unexpected(std::string("the scripted phones don't start"));
        if (!more_caps.empty()) {
            std::string line = "caps call.control call.dial call.log call.state clip.share clip.write contacts.read "
                               "device.battery device.ring files.transfer link.open media.control notify.mirror "
                               "notify.reply photos.read sms.read sms.send";
            for (const auto& cap : more_caps) line += " " + cap;
            if (!allowed->command(line)) return std::unexpected("can't give the phone its capabilities: " + allowed->transcript());
        }
        {
            auto store = core::store::Store::open(paired->data());
            if (!store) return std::unexpected(std::string("no store"));
            for (const auto* p : {allowed.get(), stranger.get()}) {
                const auto id = *protocol::DeviceId::from_str(p->id());
                if (!store->save_peer(id, test_support::device_of(test_support::Role::Phone), 1'700'000'000))
                    return std::unexpected(std::string("can't save a phone"));
            }
            const auto id = *protocol::DeviceId::from_str(allowed->id());
            for (const auto& toggle : toggles)
                if (!store->set_peer_toggle(id, toggle, true)) return std::unexpected("can't set " + toggle);
        }
        if (auto started = paired->start_program(); !started) return std::unexpected(started.error().message);
        if (display->await_window("Vellumtide") == 0) return std::unexpected(std::string("no main window"));
        const auto ports = core::node::load_ports(paired->data());
        if (!ports) return std::unexpected(std::string("no ports file"));
        for (auto* p : {allowed.get(), stranger.get()}) {
            if (!p->command("pc 127.0.0.1:" + std::to_string(ports->ipv4_port)) ||
                !p->command("connect " + paired->pc().to_string()) || !p->await("connected"))
                return std::unexpected("a phone can't connect: " + p->transcript());
        }
        return {};
    }

    /// A request from `phone`; the program's reply line ("recv ok re=N null", "recv error re=N {...}").
    static std::string request(test_support::PhoneProcess& phone, std::string_view type, std::string_view json) {
        if (!phone.command("request " + std::string(type) + " " + std::string(json))) return "not sent";
        const auto sent = phone.await("sent", std::string(type));
        if (!sent) return "not sent";
        const auto re = " re=" + sent->substr(sent->find("id=") + 3) + " ";
        std::string reply = "no reply";
        (void)eventually([&] {
            for (const auto& line : phone.lines()) {
                if (line.starts_with("recv ") && line.find(re) != std::string::npos) {
                    reply = line;
                    return true;
                }
            }
            return false;
        });
        return reply;
    }

    /// The pointer as `xdotool getmouselocation` reads it.
    [[nodiscard]] std::pair<int, int> pointer() const {
        const std::string command = "DISPLAY=" + display->name() + " xdotool getmouselocation --shell 2>/dev/null";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return {-1, -1};
        int x = -1, y = -1;
        char line[128];
        while (std::fgets(line, sizeof line, pipe)) {
            (void)std::sscanf(line, "X=%d", &x);
            (void)std::sscanf(line, "Y=%d", &y);
        }
        ::pclose(pipe);
        return {x, y};
    }

    [[nodiscard]] std::string log() const { return program_log(*paired); }
};

}  // namespace vellumtide::desktop::test
