// Pairing from the window: the QR code path of a text (read back by zbarimg), the app download page's code, the
// expiry and address rules of a hosted link, and the `Pairing` object over a real PC node: hosting, renewal on
// expiry on a clock the test moves, the failure kinds, the nearby list and the invokables that must change nothing.
#include "core_host/core_host.hpp"
#include "bridge/app.hpp"
#include "vellumtide/core/node/node.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/core/pairing/pairing_mode.hpp"
#include "vellumtide/core/pairing/state.hpp"
#include "vellumtide/protocol/pairing.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "pairing/pairing_flow.hpp"
#include "pairing/qr_path.hpp"
#include "pairing/pairing_view.hpp"

#include "../qt_app.hpp"
#include "shell.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <limits>
#include <optional>
#include <regex>
#include <string_view>

namespace vellumtide::desktop::qt {
namespace {

using namespace std::chrono_literals;
namespace ts = test_support;
namespace fs = std::filesystem;
namespace flow = bridge::pairing;
namespace st = state::pairing;
using core::node::event::pairing_status::Reason;

struct Run {
    int x, y, n;
};

/// The rectangles of a path, each checked against the one form a run may take; none when one is malformed.
std::optional<std::vector<Run>> runs_of(const std::string& path) {
    static const std::regex one(R"(M(0|[1-9][0-9]*) (0|[1-9][0-9]*)h([1-9][0-9]*)v1h-([1-9][0-9]*)z)");
    std::vector<Run> runs;
    auto at = path.cbegin();
    std::smatch m;
    while (at != path.cend()) {
        if (!std::regex_search(at, path.cend(), m, one, std::regex_constants::match_continuous)) return std::nullopt;
        if (m[3] != m[4]) return std::nullopt;
        runs.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])});
        at = m[0].second;
    }
    return runs;
}

/// What zbarimg reads from the runs drawn black on white, 8 pixels a module, with a quiet zone of four. Only QR
/// codes are looked for: a run of modules can pass for a line of some bar code and add a second reading.
std::string read_back(const std::vector<Run>& runs, int width, const fs::path& file) {
    constexpr int scale = 8;
    constexpr int quiet = 4;
    QImage picture((width + 2 * quiet) * scale, (width + 2 * quiet) * scale, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (const auto& r : runs)
        for (int dx = 0; dx < r.n * scale; ++dx)
            for (int dy = 0; dy < scale; ++dy)
                picture.setPixel((quiet + r.x) * scale + dx, (quiet + r.y) * scale + dy, qRgb(0, 0, 0));
    if (!picture.save(QString::fromStdString(file.string()))) return {};
    std::string text = run_shell("zbarimg --raw -q -Sdisable -Sqrcode.enable '" + file.string() + "' 2>/dev/null").out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(QrPath, ThePathIsOneRectanglePerDarkRunAndReadsBackAsTheText) {
    TempDir dir;
    const std::string link =
        "vellumtide://pair?v=0&id=abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrst&s=AAECAwQFBgcICQoLDA0ODw"
        "&n=Test%20PC&a=127.0.0.1%3A40123";
    for (const auto& text : {std::string("abc"), link}) {
        const auto qr = qr::render_path(text);
        ASSERT_TRUE(qr.has_value()) << qr.error().message;
        const auto runs = runs_of(qr->path);
        ASSERT_TRUE(runs.has_value()) << qr->path;
        // The top edge of the top-left finder pattern: seven dark modules, then the light separator.
        EXPECT_EQ(qr->path.rfind("M0 0h7v1h-7z", 0), 0U);
        for (const auto& r : *runs) EXPECT_LE(r.x + r.n, qr->width);
        EXPECT_EQ(read_back(*runs, qr->width, dir.path() / "code.png"), text);
    }
    // Three letters fit version 1 at level M: 21 modules a side.
    EXPECT_EQ(qr::render_path("abc")->width, 21);
}

TEST(QrPath, ATextTooLongForAnyVersionIsAnError) {
    const auto code = qr::render_path(std::string(4000, 'x'));
    ASSERT_FALSE(code.has_value());
    EXPECT_EQ(code.error().kind, qr::QrError::Kind::TooLong);
}

// The phone app's download page's code: the page's QR modules, in an SVG image of that many modules a side, white
// under one black path.
TEST(AppDownloadCode, IsAnImageOfThePagesModules) {
    const Pairing pairing{nullptr};
    const auto code = qr::render_path(Pairing::apk_page_url);
    ASSERT_TRUE(code);
    const int n = pairing.apkQrSize();
    EXPECT_EQ(n, code->width);
    EXPECT_EQ(pairing.apkQrSvg().toStdString(), code->path);
    const QString prefix = QStringLiteral("data:image/svg+xml;utf8,");
    ASSERT_TRUE(pairing.apkQrPath().startsWith(prefix));
    const QString svg = pairing.apkQrPath().mid(prefix.size());
    EXPECT_TRUE(svg.contains(QStringLiteral("viewBox='0 0 %1 %1'").arg(n))) << svg.toStdString();
    EXPECT_TRUE(svg.contains(QStringLiteral("<rect width='%1' height='%1' fill='white'/>").arg(n)));
    EXPECT_TRUE(svg.contains(QStringLiteral("<path d='") + pairing.apkQrSvg() + QStringLiteral("' fill='black'/>")));
    EXPECT_TRUE(svg.contains(QStringLiteral("shape-rendering='crispEdges'")));
}

TEST(HostedLink, TheExpiryInMillisecondsSinceTheUnixEpoch) {
    constexpr std::int64_t epoch = 116'444'736'000'000'000;
    struct Case {
        std::int64_t file_time;
        double ms;
    };
    for (const auto& c : {Case{epoch, 0}, Case{epoch - 1, 0}, Case{0, 0}, Case{epoch + 12'345'678, 1234},
                          Case{epoch + 17'000'000'000'000'000, 1'700'000'000'000}}) {
        EXPECT_EQ(flow::unix_ms_from_file_time(c.file_time), c.ms) << c.file_time;
    }
    const auto now_ms = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    EXPECT_NEAR(flow::unix_ms_from_file_time(flow::file_time_now()), now_ms, 5000);
}

TEST(HostedLink, TheAddressWaitATestAsksForIsTakenOnlyAsAWholeNumberOfMillisecondsNoLongerThanTheDefault) {
    using std::chrono::milliseconds;
    const milliseconds full = flow::address_wait;
    struct Case {
        std::optional<std::string_view> value;
        milliseconds wait;
    };
    for (const auto& c : {Case{std::nullopt, full}, Case{"", full}, Case{"0", milliseconds(0)},
                          Case{"250", milliseconds(250)}, Case{"5000", full}, Case{"5001", full},
                          Case{"99999999999999999999999", full}, Case{"-1", full}, Case{"12ms", full},
                          Case{" 12", full}, Case{"1.5", full}}) {
        EXPECT_EQ(flow::address_wait_from(c.value), c.wait) << (c.value ? *c.value : "unset");
    }
}

TEST(HostedLink, LoopbackAddressesGoIntoTheLinkOnlyWhenNothingElseWasFound) {
    using boost::asio::ip::make_address;
    const protocol::SocketAddress lo{make_address("127.0.0.1"), 4000};
    const protocol::SocketAddress lan{make_address("192.168.1.20"), 4000};
    const protocol::SocketAddress v6lo{make_address("::1"), 4000};
    using List = std::vector<protocol::SocketAddress>;
    EXPECT_EQ(flow::choose_link_addresses(List{lo, lan}, std::nullopt), List{lan});
    EXPECT_EQ(flow::choose_link_addresses(List{lo, v6lo}, std::nullopt), (List{lo, v6lo}));
    EXPECT_EQ(flow::choose_link_addresses(List{}, std::nullopt), List{});
    // Away mode off keeps private and loopback addresses, never a public one.
    const std::vector<boost::asio::ip::udp::endpoint> bound{{make_address("8.8.4.4"), 4000},
                                                             {make_address("10.1.2.3"), 4000},
                                                             {make_address("127.0.0.1"), 0}};
    EXPECT_EQ(flow::direct_addresses(bound, false), (List{{make_address("10.1.2.3"), 4000}}));
    EXPECT_EQ(flow::direct_addresses(bound, true),
              (List{{make_address("8.8.4.4"), 4000}, {make_address("10.1.2.3"), 4000}}));
}

/// A PC node whose waits run on a clock the test moves, followed by a core host the `Pairing` object reads.
class PairingObject : public testing::Test {
protected:
    void SetUp() override { start(true); }
    void start(bool moved_clock) {
        application();
        auto runtime = platform::runtime::Runtime::start();
        ASSERT_TRUE(runtime.has_value());
        m_runtime = std::move(*runtime);
        ts::TestNodeOptions pc;
        if (moved_clock) pc.clock = &m_clock;
        auto created = ts::TestNode::create(*m_runtime, pc);
        ASSERT_TRUE(created.has_value()) << created.error();
        m_pc = std::move(*created);
        m_pc->node().start_accepting();
        auto host = bridge::app::linked(core_host::CoreHost::create(m_dir.path() / "host"));
        ASSERT_TRUE(host) << host.error();
        m_host = std::move(*host);
        m_host->adopt(m_pc->handle(), {m_pc->events(), m_pc->clipboard(), &m_pc->clock(), m_pc->catch_up(),
                                       m_pc->pairing(), m_pc->records()});
        ASSERT_TRUE(process_until([&] { return m_host->try_node() != nullptr; }));
    }
    void TearDown() override {
        // The node side goes first: while it runs it wakes the host's waits on the host's runtime, which must
        // still be there.
        if (m_phone) m_phone->stop();
        m_phone.reset();
        m_pc.reset();
        m_host.reset();
        m_runtime.reset();
    }

    void set(state::PairingStatus status) {
        state::ChangeMask changed = 0;
        {
            std::lock_guard lock(m_host->shared().state_mutex);
            changed = m_host->shared().state.set_pairing(std::move(status));
        }
        m_host->notify(changed);
    }

    /// Starts hosting and awaits the code on show.
    void host_a_code(Pairing& pairing) {
        pairing.start();
        ASSERT_TRUE(hosts_until([&] { return pairing.state() == QStringLiteral("hosting"); }))
            << pairing.state().toStdString();
    }
    /// Awaits `condition` while the PC's clock moves on: hosting waits on it for a usable address, which a node
    /// on loopback only never has. The clock goes only to a wait as short as hosting's look-again, so the code's
    /// own five minutes never pass meanwhile.
    bool hosts_until(const std::function<bool()>& condition) {
        return process_until([&] {
            if (condition()) return true;
            const auto next = m_clock.next_deadline();
            if (next && *next <= m_clock.now() + flow::address_poll) m_clock.advance_to(*next);
            return false;
        });
    }

    TempDir m_dir;
    platform::runtime::VirtualClock m_clock;
    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<ts::TestNode> m_pc;
    std::unique_ptr<core_host::CoreHost> m_host;
    std::unique_ptr<ts::TestNode> m_phone;
};

TEST_F(PairingObject, StartsIdleThenHostsAScannableLinkForFiveMinutes) {
    Pairing pairing(DesktopContext::of(*m_host));
    drain_events();
    EXPECT_EQ(pairing.state(), QStringLiteral("idle"));
    EXPECT_EQ(pairing.qrSize(), 0);
    EXPECT_TRUE(pairing.qrPath().isEmpty());
    EXPECT_TRUE(pairing.nearby().isEmpty());

    QSignalSpy states(&pairing, &Pairing::stateChanged);
    const auto before = flow::unix_ms_from_file_time(flow::file_time_now());
    ASSERT_NO_FATAL_FAILURE(host_a_code(pairing));
    EXPECT_GE(pairing.expiresAt(), before + 300'000);
    EXPECT_LE(pairing.expiresAt(), flow::unix_ms_from_file_time(flow::file_time_now()) + 300'000);
    const auto runs = runs_of(pairing.qrPath().toStdString());
    ASSERT_TRUE(runs.has_value());
    const auto link = read_back(*runs, pairing.qrSize(), m_dir.path() / "code.png");
    const auto parsed = protocol::PairingLink::parse(link);
    ASSERT_TRUE(parsed.has_value()) << link;
    EXPECT_EQ(parsed->id, m_pc->id());
    EXPECT_EQ(parsed->name, "Test PC");
    // A node bound to loopback only: the link still says where it listens.
    ASSERT_EQ(parsed->addrs.size(), 1U);
    EXPECT_EQ(parsed->addrs[0].port, m_pc->address().port());
    EXPECT_GE(states.count(), 1);

    // A refresh for another reason (a device change) neither encodes the code again nor signals it.
    QSignalSpy paths(&pairing, &Pairing::qrPathChanged);
    QSignalSpy sizes(&pairing, &Pairing::qrSizeChanged);
    m_host->notify(state::mask_devices);
    drain_events();
    EXPECT_EQ(paths.count(), 0);
    EXPECT_EQ(sizes.count(), 0);

    // Cancel: idle, the code left as it was (the panel hides it by state), and the secret no longer taken.
    const auto path = pairing.qrPath();
    pairing.cancel();
    ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("idle"); }));
    EXPECT_EQ(pairing.qrPath(), path);
    EXPECT_FALSE(m_pc->pairing()->secrets.fresh_secret(m_clock.now()).has_value());
}

TEST_F(PairingObject, AnExpiredCodeIsReplacedWithoutEverShowingTheFailure) {
    Pairing pairing(DesktopContext::of(*m_host));
    ASSERT_NO_FATAL_FAILURE(host_a_code(pairing));
    const auto first_path = pairing.qrPath();
    const auto first_expiry = pairing.expiresAt();
    std::vector<QString> seen;
    QObject::connect(&pairing, &Pairing::stateChanged, [&] { seen.push_back(pairing.state()); });

    m_clock.advance(flow::hosting_length);
    ASSERT_TRUE(hosts_until([&] { return pairing.qrPath() != first_path && pairing.state() == QStringLiteral("hosting"); }))
        << pairing.state().toStdString();
    EXPECT_GT(pairing.expiresAt(), first_expiry);
    EXPECT_EQ(std::ranges::count(seen, QStringLiteral("failed")), 0) << "the failure never shows";
    EXPECT_EQ(seen.front(), QStringLiteral("starting"));
    EXPECT_TRUE(m_pc->pairing()->secrets.fresh_secret(m_clock.now()).has_value());
}

TEST_F(PairingObject, EachFailureKindHasItsText) {
    Pairing pairing(DesktopContext::of(*m_host));
    drain_events();
    set(st::Starting{});
    struct Case {
        std::variant<Reason, std::string> reason;
        const char* text;
    };
    for (const auto& c : {Case{Reason::Denied, "rejected"}, Case{Reason::Declined, "declined"},
                          Case{Reason::Expired, "expired"}, Case{Reason::Unreachable, "unreachable"},
                          Case{std::string("disk full"), "other"}}) {
        set(st::Failed{c.reason});
        ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("failed"); }));
        EXPECT_EQ(pairing.failure().toStdString(), c.text);
        set(st::Starting{});
        ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("starting"); }));
    }
}

TEST_F(PairingObject, NothingDisturbsACodeCheckUnderWay) {
    Pairing pairing(DesktopContext::of(*m_host));
    const auto phone = protocol::DeviceId(protocol::DeviceId::Bytes{1, 2, 3});
    set(st::Comparing{phone, "123456"});
    ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("comparing"); }));
    EXPECT_EQ(pairing.code(), QStringLiteral("123456"));
    pairing.start();
    pairing.pairNearby(QStringLiteral("not a device id"));
    drain_events();
    EXPECT_EQ(pairing.state(), QStringLiteral("comparing"));
    EXPECT_EQ(pairing.code(), QStringLiteral("123456"));

    // The answer with no check waiting in the node still moves the state as the user chose.
    pairing.confirm(true);
    ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("confirmed"); }));
    EXPECT_EQ(pairing.code(), QStringLiteral("123456"));
    pairing.confirm(false);
    drain_events();
    EXPECT_EQ(pairing.state(), QStringLiteral("confirmed")) << "an answer outside the check changes nothing";

    set(st::Comparing{phone, "654321"});
    ASSERT_TRUE(process_until([&] { return pairing.code() == QStringLiteral("654321"); }));
    pairing.confirm(false);
    ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("failed"); }));
    EXPECT_EQ(pairing.failure(), QStringLiteral("declined"));

    // A failure the core reports after the user cancelled does not show.
    pairing.cancel();
    ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("idle"); }));
    m_pc->node().emit_event(core::node::event::Pairing{core::node::event::pairing_status::Failed{Reason::Denied}});
    drain_events();
    EXPECT_EQ(pairing.state(), QStringLiteral("idle"));
}

TEST_F(PairingObject, NearbyPhonesAreListedByNameOrShortIdAndSignalledOnlyOnAChange) {
    Pairing pairing(DesktopContext::of(*m_host));
    drain_events();
    const auto named = protocol::DeviceId(protocol::DeviceId::Bytes{7});
    const auto unnamed = protocol::DeviceId(protocol::DeviceId::Bytes{9});
    {
        std::lock_guard lock(m_host->shared().state_mutex);
        m_host->shared().state.nearby = {{std::string("Pixel"), named}, {std::nullopt, unnamed}};
    }
    m_host->notify(state::mask_nearby);
    ASSERT_TRUE(process_until([&] { return pairing.nearby().size() == 2; }));
    const auto first = pairing.nearby()[0].toMap();
    const auto second = pairing.nearby()[1].toMap();
    EXPECT_EQ(first.value("id").toString().toStdString(), named.to_string());
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("Pixel"));
    EXPECT_EQ(second.value("name").toString().toStdString(), unnamed.short_form());

    QSignalSpy changed(&pairing, &Pairing::nearbyChanged);
    pairing.setNearby(pairing.nearby());
    EXPECT_EQ(changed.count(), 0);
    auto renamed = pairing.nearby();
    auto row = renamed[1].toMap();
    row.insert(QStringLiteral("name"), QStringLiteral("Galaxy"));
    renamed[1] = row;
    pairing.setNearby(renamed);
    EXPECT_EQ(changed.count(), 1);

    QSignalSpy expiry(&pairing, &Pairing::expiresAtChanged);
    pairing.setExpiresAt(std::numeric_limits<double>::quiet_NaN());
    pairing.setExpiresAt(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(expiry.count(), 2) << "a NaN always counts as a change";
}

/// A phone on the same network, each side knowing the other's address (as a USB tunnel or discovery tells it);
/// the handshake's waits on the steady clock.
class NearbyPairing : public PairingObject {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(false));
        ts::TestNodeOptions options;
        options.role = ts::Role::Phone;
        auto phone = ts::TestNode::create(*m_runtime, options);
        ASSERT_TRUE(phone.has_value()) << phone.error();
        m_phone = std::move(*phone);
        m_phone->node().start_accepting();
        core::node::usb_host(m_pc->node())
            .usb_route_changed(m_phone->id(), std::nullopt, m_phone->address(), {}, false);
        core::node::usb_host(m_phone->node()).usb_route_changed(m_pc->id(), std::nullopt, m_pc->address(), {}, false);
    }
};

TEST_F(NearbyPairing, PickingANearbyPhoneShowsTheCodeBothSidesShareAndPairsWhenBothConfirm) {
    Pairing pairing(DesktopContext::of(*m_host));
    auto phone_events = m_phone->node().subscribe();
    const auto phone_id = QString::fromStdString(m_phone->id().to_string());
    pairing.pairNearby(phone_id);
    ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("comparing"); }))
        << pairing.state().toStdString() << " " << pairing.failure().toStdString();
    const auto phone_code = ts::next_event(*m_runtime, phone_events, [](const core::node::NodeEvent& e) {
        const auto* p = std::get_if<core::node::event::Pairing>(&e);
        return p != nullptr && std::holds_alternative<core::node::event::pairing_status::Code>(p->status);
    }, 60s);
    ASSERT_TRUE(phone_code.has_value());
    const auto& code = std::get<core::node::event::pairing_status::Code>(
        std::get<core::node::event::Pairing>(*phone_code).status);
    EXPECT_EQ(pairing.code().toStdString(), code.code) << "both sides show the same six digits";
    EXPECT_EQ(pairing.code().size(), 6);

    pairing.confirm(true);
    ASSERT_TRUE(m_phone->node().pairing_mode().confirm_pairing_code(true).has_value());
    ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("paired"); }))
        << pairing.state().toStdString() << " " << pairing.failure().toStdString();
    EXPECT_EQ(pairing.peerName(), QStringLiteral("Test Phone"));
    EXPECT_TRUE(m_pc->node().is_paired(m_phone->id()));
}

TEST_F(NearbyPairing, APhoneThatCannotBeReachedEndsUnreachable) {
    Pairing pairing(DesktopContext::of(*m_host));
    const auto phone = m_phone->id();
    m_phone->stop();
    pairing.pairNearby(QString::fromStdString(phone.to_string()));
    ASSERT_TRUE(process_until([&] { return pairing.state() == QStringLiteral("failed"); }))
        << pairing.state().toStdString();
    EXPECT_EQ(pairing.failure(), QStringLiteral("unreachable"));
}

}  // namespace
}  // namespace vellumtide::desktop::qt
