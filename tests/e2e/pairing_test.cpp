/*
 * Pairs nodes with each other over loopback and checks the result, the statuses each side reports
 * and the peers each side stores. There are two paths: a link carrying a secret that the PC
 * issues, and a six-digit code that both users compare. The fixture gives a PC and a phone routes
 * to each other, subscribes to their events and only then lets them accept; derived fixtures add a
 * virtual clock or map initiator and responder to the two nodes. A pairing runs as a coroutine on
 * the shared runtime and returns its result through a future, so the test can play both users
 * meanwhile. Statuses wait in one receiver for each node, so a test has to read them in the order
 * they were reported.
 */
#include "vellumtide/core/pairing/initiator.hpp"

#include "vellumtide/core/pairing/acceptor.hpp"
#include "vellumtide/core/pairing/pairing_mode.hpp"
#include "vellumtide/core/node/node_views.hpp"
#include "vellumtide/core/node/usb_service.hpp"
#include "vellumtide/core/pairing/state.hpp"
#include "vellumtide/runtime/virtual_clock.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>

namespace vellumtide::test_support {
namespace {

namespace asio = boost::asio;
namespace node = core::node;
namespace pairing = core::pairing;
namespace status = node::event::pairing_status;
using core::RequestError;
using namespace std::chrono_literals;

// Bounds each wait in real time, also where a node runs on a virtual clock: 120 virtual seconds
// pass in one `advance`, well within these 20 s.
constexpr auto limit = 20s;
using Result = std::expected<void, RequestError>;

// The clock is passed on as a plain pointer, so the caller must keep it alive for as long as the
// node that uses it.
TestNodeOptions options_for(Role role, platform::runtime::Clock* clock = nullptr) {
    TestNodeOptions options;
    options.role = role;
    options.clock = clock;
    return options;
}

/// The next pairing status the node reports.
std::optional<node::event::PairingStatus> next_status(platform::runtime::Runtime& runtime, node::EventReceiver& events,
                                               std::chrono::milliseconds wait = limit) {
    // Only pairing events match, so link or other events that come between two statuses do not end
    // the wait.
    auto event = next_event(
        runtime, events, [](const node::NodeEvent& e) { return std::holds_alternative<node::event::Pairing>(e); },
        wait);
    if (!event) return std::nullopt;
    return std::get<node::event::Pairing>(*event).status;
}

// Gives a reason only for a `Failed` status that carries a `Reason`. No status, another status, or
// a failure described in another way all give `std::nullopt`, so a comparison with an expected
// reason fails in each of these cases.
std::optional<status::Reason> failure_reason(const std::optional<node::event::PairingStatus>& s) {
    if (!s || !std::holds_alternative<status::Failed>(*s)) return std::nullopt;
    const auto& failed = std::get<status::Failed>(*s);
    if (!std::holds_alternative<status::Reason>(failed.reason)) return std::nullopt;
    return std::get<status::Reason>(failed.reason);
}

// The lookup has two layers: the call itself may fail, and a successful call may find no record.
// Either one gives false.
bool stores(TestNode& holder, const protocol::DeviceId& peer) {
    auto record = holder.node().store().peer(peer);
    return record && record->has_value();
}

/// A PC and a phone on loopback, accepting, each knowing where the other is (as local discovery would tell).
class Pairing : public testing::Test {
protected:
    // Null clocks for both nodes. Fixtures that need a virtual one override this and call `start`
    // with it.
    void SetUp() override { start(nullptr, nullptr); }

    // Routes and subscriptions come before accepting, so that no pairing can arrive while a node
    // does not yet know the other as local, or while nobody listens to its statuses.
    void start(platform::runtime::Clock* pc_clock, platform::runtime::Clock* phone_clock) {
        auto rt = platform::runtime::Runtime::start();
        ASSERT_TRUE(rt.has_value());
        m_runtime = std::move(*rt);
        m_pc = make(Role::Pc, pc_clock);
        m_phone = make(Role::Phone, phone_clock);
        // `make` returns null after recording a failure, and the nodes are dereferenced from here
        // on.
        ASSERT_TRUE(m_pc && m_phone);
        // A route counts for one direction, so each node is told about the other.
        found_nearby(*m_pc, *m_phone);
        found_nearby(*m_phone, *m_pc);
        m_pc_events.emplace(m_pc->node().subscribe());
        m_phone_events.emplace(m_phone->node().subscribe());
        m_pc->node().start_accepting();
        m_phone->node().start_accepting();
    }
    // Receivers and nodes go before the runtime they were made on. `m_extra` is cleared here for
    // the same reason.
    void TearDown() override {
        m_pc_events.reset();
        m_phone_events.reset();
        m_pc.reset();
        m_phone.reset();
        m_extra.clear();
        m_runtime.reset();
    }

    /// `finder` has a local route to `found` (as through a USB tunnel): the two are on the local network.
    static void found_nearby(TestNode& finder, TestNode& found) {
        node::usb_host(finder.node()).usb_route_changed(found.id(), std::nullopt, found.address(), {}, false);
    }

    // Records a failure and returns null if the node cannot be made; callers check the pointer.
    // The fatal `ASSERT` macros cannot be used in a function that returns a value.
    std::unique_ptr<TestNode> make(Role role, platform::runtime::Clock* clock = nullptr) {
        auto made = TestNode::create(*m_runtime, options_for(role, clock));
        EXPECT_TRUE(made.has_value()) << made.error();
        if (!made) return nullptr;
        return std::move(*made);
    }

    /// The PC's link as a phone reads it from the QR code.
    protocol::PairingLink scanned_link() {
        // This puts the PC into pairing mode as a side effect, and a further call issues another
        // secret.
        auto secret = m_pc->node().pairing_mode().start_hosting();
        EXPECT_TRUE(secret.has_value());
        const protocol::SocketAddress at{m_pc->address().address(), m_pc->address().port()};
        const auto link = pairing::make_link(m_pc->node(), *secret, std::span(&at, 1), std::nullopt);
        // A loopback address is never offered in a link; the phone dials what local discovery told it.
        EXPECT_TRUE(link.addrs.empty());
        // Goes through the URL text and back, so the tests pair with what a phone would parse and
        // not with the object the PC built.
        auto parsed = protocol::PairingLink::parse(link.to_url());
        EXPECT_TRUE(parsed.has_value());
        return *parsed;
    }

    // The PC's address is passed separately because the link holds none. The call returns as soon
    // as the coroutine is spawned, which lets two phones run at once.
    std::future<Result> pair_with_link(TestNode& phone, protocol::PairingLink link) {
        auto run = pairing::connect_with_link(phone.handle(), phone.pairing(), std::move(link), {m_pc->address()});
        return asio::co_spawn(m_runtime->executor(), std::move(run), asio::use_future);
    }
    // The result belongs to `from`, the initiator. What the other side made of the pairing shows
    // only in its events and its store.
    std::future<Result> pair_by_code(TestNode& from, TestNode& to) {
        auto run = pairing::connect(from.handle(), from.pairing(), to.id(), {to.address()});
        return asio::co_spawn(m_runtime->executor(), std::move(run), asio::use_future);
    }
    // A future gives its result once, so each one can be waited for a single time.
    Result wait(std::future<Result>& result) {
        EXPECT_EQ(result.wait_for(limit), std::future_status::ready);
        return result.get();
    }

    /// Each side's comparing event, checked to show the same six digits for the other side.
    void expect_same_code(TestNode& initiator, node::EventReceiver& initiator_events, TestNode& responder,
                          node::EventReceiver& responder_events) {
        // Takes one status from each receiver, so the next one read on either side is the outcome
        // of the pairing.
        auto a = next_status(*m_runtime, initiator_events);
        auto b = next_status(*m_runtime, responder_events);
        ASSERT_TRUE(a && std::holds_alternative<status::Code>(*a));
        ASSERT_TRUE(b && std::holds_alternative<status::Code>(*b));
        const auto& code_a = std::get<status::Code>(*a);
        const auto& code_b = std::get<status::Code>(*b);
        EXPECT_EQ(code_a.code, code_b.code);
        EXPECT_EQ(code_a.code.size(), 6u);
        // The peers are crossed: with the PC as initiator, its event must name the phone and the
        // phone's event must name the PC.
        EXPECT_EQ(code_a.peer, responder.id());
        EXPECT_EQ(code_b.peer, initiator.id());
    }

    std::unique_ptr<platform::runtime::Runtime> m_runtime;
    std::unique_ptr<TestNode> m_pc;
    std::unique_ptr<TestNode> m_phone;
    // Nodes a test made beyond the usual two, handed over at its end so that `TearDown` destroys
    // them in order with the others.
    std::vector<std::unique_ptr<TestNode>> m_extra;
    std::optional<node::EventReceiver> m_pc_events;
    std::optional<node::EventReceiver> m_phone_events;
};

// --- link path ------------------------------------------------------------------------------

TEST_F(Pairing, PhonePairsWithThePcsLinkAndTheirSessionComesUp) {
    auto result = pair_with_link(*m_phone, scanned_link());
    ASSERT_TRUE(wait(result).has_value());

    EXPECT_TRUE(stores(*m_pc, m_phone->id()));
    EXPECT_TRUE(stores(*m_phone, m_pc->id()));
    // One secret serves one pairing.
    EXPECT_FALSE(m_pc->pairing()->secrets.fresh_secret(m_pc->node().clock().now()));
    // Each receiver goes with the ID of the opposite node, which is the peer its `Paired` status
    // has to name.
    const std::pair<node::EventReceiver*, protocol::DeviceId> sides[] = {{&*m_pc_events, m_phone->id()},
                                                                          {&*m_phone_events, m_pc->id()}};
    for (const auto& [events, peer] : sides) {
        auto paired = next_status(*m_runtime, *events);
        ASSERT_TRUE(paired && std::holds_alternative<status::Paired>(*paired));
        EXPECT_EQ(std::get<status::Paired>(*paired).peer, peer);
    }
    // The pairing's result does not wait for the sessions here, so both sides are polled until
    // each has one for the other.
    ASSERT_TRUE(eventually(*m_runtime, [&] {
        return m_pc->node().session(m_phone->id()) != nullptr && m_phone->node().session(m_pc->id()) != nullptr;
    }, limit));
}

// `pairs` is the outcome expected from the right secret once the wrong ones have been tried.
struct WrongProofs {
    std::string name;
    int wrong = 0;  // attempts with a wrong secret before the phone presents the right one
    bool pairs = true;
};

class LinkAttempts : public Pairing, public testing::WithParamInterface<WrongProofs> {};

// Presents a forged secret `wrong` times and then the right one. After four refusals the secret is
// still live and the last attempt pairs; after five it is gone, and even the right secret is
// denied.
TEST_P(LinkAttempts, FourWrongProofsKeepTheLinkTheFifthEndsPairingMode) {
    const auto link = scanned_link();
    auto forged = link;
    // Flipping all eight bits of a byte always changes it, 0x3c to 0xc3 for example, so the forged
    // secret cannot equal the real one. `link` is a separate copy and stays right.
    forged.secret[0] ^= 0xff;
    for (int attempt = 1; attempt <= GetParam().wrong; ++attempt) {
        auto refused = pair_with_link(*m_phone, forged);
        const auto outcome = wait(refused);
        ASSERT_FALSE(outcome.has_value()) << attempt;
        EXPECT_EQ(outcome.error().kind(), RequestError::Kind::Denied) << attempt;
        // The phone learns of each refusal; the PC reports only the attempt that ended pairing mode.
        EXPECT_EQ(failure_reason(next_status(*m_runtime, *m_phone_events)), status::Reason::Denied);
        auto live = [&] {
            return m_pc->pairing()->secrets.fresh_secret(m_pc->node().clock().now()).has_value();
        };
        // Attempts 1 to 4 must leave the secret live, which is checked at once. Its end after the
        // fifth is polled for, as the PC may drop it a little after the phone has its answer.
        if (attempt < 5) {
            EXPECT_TRUE(live()) << attempt;
        } else {
            EXPECT_TRUE(eventually(*m_runtime, [&] { return !live(); }, limit));
        }
    }
    if (GetParam().wrong >= 5) {
        EXPECT_EQ(failure_reason(next_status(*m_runtime, *m_pc_events)), status::Reason::Denied);
    }

    auto last = pair_with_link(*m_phone, link);
    const auto outcome = wait(last);
    EXPECT_EQ(outcome.has_value(), GetParam().pairs);
    EXPECT_EQ(stores(*m_pc, m_phone->id()), GetParam().pairs);
    if (!GetParam().pairs) {
        // A phone on the local network hears that pairing mode has ended.
        EXPECT_EQ(outcome.error().kind(), RequestError::Kind::Denied);
        EXPECT_FALSE(stores(*m_phone, m_pc->id()));
    } else {
        // This is the first status read from the PC. Had it reported one of the earlier refusals,
        // that would be found here in place of `Paired`.
        auto paired = next_status(*m_runtime, *m_pc_events);
        EXPECT_TRUE(paired && std::holds_alternative<status::Paired>(*paired));
    }
}

// Four and five wrong attempts lie on either side of the limit. The names become part of the test
// names, which googletest allows only letters, digits and underscores in.
INSTANTIATE_TEST_SUITE_P(Pairing, LinkAttempts,
                         testing::Values(WrongProofs{"RightProofAtOnce", 0, true},
                                         WrongProofs{"RightProofAfterThreeWrong", 3, true},
                                         WrongProofs{"RightProofAfterFourWrong", 4, true},
                                         WrongProofs{"FiveWrongProofsEndPairingMode", 5, false}),
                         [](const testing::TestParamInfo<WrongProofs>& info) { return info.param.name; });

TEST_F(Pairing, OfTwoPhonesRacingWithOneLinkExactlyOnePairs) {
    auto second = make(Role::Phone);
    ASSERT_TRUE(second);
    found_nearby(*second, *m_pc);
    found_nearby(*m_pc, *second);
    const auto link = scanned_link();
    // Both attempts are spawned before either is waited for, so they compete for the same secret.
    auto first_result = pair_with_link(*m_phone, link);
    auto second_result = pair_with_link(*second, link);
    const auto a = wait(first_result);
    const auto b = wait(second_result);
    // Unequal means exactly one succeeded: two successes or two failures both stop the test here.
    ASSERT_NE(a.has_value(), b.has_value());
    // Reading `error()` is allowed only on the attempt that failed, so the loser is picked first.
    const auto& loser = a ? b : a;
    EXPECT_EQ(loser.error().kind(), RequestError::Kind::Denied);
    EXPECT_EQ(stores(*m_pc, m_phone->id()), a.has_value());
    EXPECT_EQ(stores(*m_pc, second->id()), b.has_value());
    m_extra.push_back(std::move(second));
}

class PairingMode : public Pairing {
protected:
    void SetUp() override { start(&m_clock, nullptr); }  // the PC's clock is virtual
    // The PC holds a pointer to this clock. `TearDown` destroys the PC before the fixture's own
    // members go, so the pointer does not outlast it.
    platform::runtime::VirtualClock m_clock;
};

// The first secret starts at 0 s and is due at 300 s, the second starts at 100 s and is due at 400
// s. The clock is moved to 100, 300 and 400 s, and only the last step may end pairing mode.
TEST_F(PairingMode, ExpiresAfter300SecondsAndItsTimerNeverEndsANewerOne) {
    auto& secrets = m_pc->pairing()->secrets;
    auto first = m_pc->node().pairing_mode().start_hosting();
    ASSERT_TRUE(first.has_value());
    // The timer must be asleep before the clock moves. If it began after the advance, it would
    // count from 100 s and wake at 400 s in place of 300 s.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_clock.sleepers() == 1; }, limit));
    m_clock.advance(100s);
    auto second = m_pc->node().pairing_mode().start_hosting();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    // Two sleepers: starting again leaves the older timer running, which is why it has to
    // recognise later that its secret was replaced.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_clock.sleepers() == 2; }, limit));

    // The first timer wakes at 300 s, finds another secret and ends without a word.
    m_clock.advance(200s);
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_clock.sleepers() == 1; }, limit));
    EXPECT_EQ(secrets.fresh_secret(m_clock.now()), *second);

    m_clock.advance(100s);
    // The first status read from the PC, so a report by the older timer at 300 s would have turned
    // up here as well, before the second secret was checked as gone.
    EXPECT_EQ(failure_reason(next_status(*m_runtime, *m_pc_events)), status::Reason::Expired);
    EXPECT_EQ(secrets.fresh_secret(m_clock.now()), std::nullopt);
}

// Neither user answers the code. Stopping counts as the PC user's refusal: the PC reports
// `Declined`, while the phone that started the pairing gets `Denied`.
TEST_F(PairingMode, StoppingEndsItAndTheComparisonWaitingForThisUser) {
    auto& secrets = m_pc->pairing()->secrets;
    ASSERT_TRUE(m_pc->node().pairing_mode().start_hosting().has_value());
    auto result = pair_by_code(*m_phone, *m_pc);
    expect_same_code(*m_phone, *m_phone_events, *m_pc, *m_pc_events);

    m_pc->node().pairing_mode().stop_hosting();
    EXPECT_EQ(secrets.fresh_secret(m_clock.now()), std::nullopt);
    const auto outcome = wait(result);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), RequestError::Kind::Denied);
    EXPECT_EQ(failure_reason(next_status(*m_runtime, *m_pc_events)), status::Reason::Declined);
}

// --- code path ------------------------------------------------------------------------------

/// Which node starts the code pairing.
enum class Starter { Pc, Phone };

std::string starter_name(Starter starter) { return starter == Starter::Pc ? "PcStarts" : "PhoneStarts"; }

// Names the two nodes by their part in the pairing, so one test body can run with either of them
// starting. Events must be taken with the same `Starter` as the nodes, or the two sides would be
// swapped.
class CodePairing : public Pairing {
protected:
    TestNode& initiator(Starter s) { return s == Starter::Pc ? *m_pc : *m_phone; }
    TestNode& responder(Starter s) { return s == Starter::Pc ? *m_phone : *m_pc; }
    node::EventReceiver& initiator_events(Starter s) { return s == Starter::Pc ? *m_pc_events : *m_phone_events; }
    node::EventReceiver& responder_events(Starter s) { return s == Starter::Pc ? *m_phone_events : *m_pc_events; }
};

class BothConfirm : public CodePairing, public testing::WithParamInterface<Starter> {};

TEST_P(BothConfirm, BothShowTheSameCodeAndStoreEachOther) {
    const Starter s = GetParam();
    auto result = pair_by_code(initiator(s), responder(s));
    expect_same_code(initiator(s), initiator_events(s), responder(s), responder_events(s));
    // The responder's user answers first and the initiator's second; the result is waited for only
    // after both, since the pairing needs the two confirmations.
    ASSERT_TRUE(responder(s).node().pairing_mode().confirm_pairing_code(true).has_value());
    ASSERT_TRUE(initiator(s).node().pairing_mode().confirm_pairing_code(true).has_value());
    const auto outcome = wait(result);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_TRUE(stores(*m_pc, m_phone->id()));
    EXPECT_TRUE(stores(*m_phone, m_pc->id()));
    for (auto* events : {&initiator_events(s), &responder_events(s)}) {
        auto paired = next_status(*m_runtime, *events);
        EXPECT_TRUE(paired && std::holds_alternative<status::Paired>(*paired));
    }
    // Nothing is left to answer, and another code pairing may start.
    const auto late = m_pc->node().pairing_mode().confirm_pairing_code(true);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().kind(), RequestError::Kind::NoPairing);
    // Polled because a side may give up its `code_pairing` slot slightly after the result has
    // reached the test.
    EXPECT_TRUE(eventually(*m_runtime, [&] {
        return !m_pc->pairing()->code_pairing && !m_phone->pairing()->code_pairing;
    }, limit));
}

// While the PC compares a code with the phone, it is tried once more as initiator and once as
// responder. Both attempts are denied, and neither may disturb the first pairing, which is
// confirmed afterwards and still succeeds.
TEST_F(CodePairing, OneCodePairingAtATimeInEitherRole) {
    auto other = make(Role::Phone);
    ASSERT_TRUE(other);
    found_nearby(*other, *m_pc);
    found_nearby(*m_pc, *other);
    auto result = pair_by_code(*m_pc, *m_phone);
    expect_same_code(*m_pc, *m_pc_events, *m_phone, *m_phone_events);

    // The PC compares a code: it starts no second pairing, and answers another phone's commit as busy.
    auto second = pair_by_code(*m_pc, *other);
    EXPECT_EQ(wait(second).error().kind(), RequestError::Kind::Denied);
    auto third = pair_by_code(*other, *m_pc);
    EXPECT_EQ(wait(third).error().kind(), RequestError::Kind::Denied);

    ASSERT_TRUE(m_phone->node().pairing_mode().confirm_pairing_code(true).has_value());
    ASSERT_TRUE(m_pc->node().pairing_mode().confirm_pairing_code(true).has_value());
    EXPECT_TRUE(wait(result).has_value());
    EXPECT_TRUE(stores(*m_pc, m_phone->id()));
    EXPECT_FALSE(stores(*m_pc, other->id()));
    m_extra.push_back(std::move(other));
}

// The stranger gets no `found_nearby` call in either direction, so the PC does not know it as
// local. The same attempt is made without pairing mode, where it is refused, and with it, where
// the PC shows a code.
TEST_F(CodePairing, ADeviceFromOffTheLocalNetworkNeedsPairingMode) {
    auto stranger = make(Role::Phone);
    ASSERT_TRUE(stranger);
    auto refused = pair_by_code(*stranger, *m_pc);
    const auto outcome = wait(refused);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), RequestError::Kind::Network);
    // A connection that merely failed could also be of the kind `Network`; the text shows that the
    // PC refused because it was not pairing.
    EXPECT_NE(outcome.error().message().find("6 not pairing"), std::string::npos) << outcome.error().message();

    ASSERT_TRUE(m_pc->node().pairing_mode().start_hosting().has_value());
    auto admitted = pair_by_code(*stranger, *m_pc);
    auto shown = next_status(*m_runtime, *m_pc_events);
    ASSERT_TRUE(shown && std::holds_alternative<status::Code>(*shown));
    EXPECT_EQ(std::get<status::Code>(*shown).peer, stranger->id());
    // Nobody answers the code in this test, so stopping is what ends the second attempt and lets
    // the wait below return.
    m_pc->node().pairing_mode().stop_hosting();
    EXPECT_FALSE(wait(admitted).has_value());
    m_extra.push_back(std::move(stranger));
}

TEST_F(CodePairing, AnIdThatIsNoKeyIsRefusedWithoutDialling) {
    protocol::DeviceId::Bytes bytes{};
    bytes[0] = 2;  // y = 2 is on no point of the curve
    // No address is given either. The exact error compared below shows that the ID was refused,
    // and not that the PC had nowhere to dial.
    auto run = pairing::connect(m_pc->handle(), m_pc->pairing(), protocol::DeviceId(bytes));
    auto result = asio::co_spawn(m_runtime->executor(), std::move(run), asio::use_future);
    const auto outcome = wait(result);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), RequestError::protocol("invalid device ID"));
    EXPECT_FALSE(m_pc->pairing()->code_pairing);
    // An empty receiver shows that the refusal was returned to the caller without any event, on
    // top of leaving no code pairing behind.
    EXPECT_EQ(m_pc_events->try_receive().error().kind(), platform::runtime::RuntimeError::Kind::Empty);
}

INSTANTIATE_TEST_SUITE_P(Pairing, BothConfirm, testing::Values(Starter::Pc, Starter::Phone),
                         [](const testing::TestParamInfo<Starter>& info) { return starter_name(info.param); });

struct Decline {
    std::string name;
    Starter starter = Starter::Pc;
    bool initiator_declines = true;  // else the responder's user says the codes differ
};

class Declining : public CodePairing, public testing::WithParamInterface<Decline> {};

// With `PcStartsPhoneDeclines` the phone answers false: the phone reports `Declined`, and the PC,
// as initiator, reports `Denied` and gets an error of the same kind as its result.
TEST_P(Declining, TheDeclinerDeclinesAndTheOtherSideIsRejected) {
    const Starter s = GetParam().starter;
    auto result = pair_by_code(initiator(s), responder(s));
    expect_same_code(initiator(s), initiator_events(s), responder(s), responder_events(s));
    TestNode& decliner = GetParam().initiator_declines ? initiator(s) : responder(s);
    // The other user never answers, so the refusal has to end the wait on that side too.
    ASSERT_TRUE(decliner.node().pairing_mode().confirm_pairing_code(false).has_value());

    const auto outcome = wait(result);
    ASSERT_FALSE(outcome.has_value());
    const auto initiator_reason = GetParam().initiator_declines ? status::Reason::Declined : status::Reason::Denied;
    const auto responder_reason = GetParam().initiator_declines ? status::Reason::Denied : status::Reason::Declined;
    // The result is the initiator's view, so its kind goes with `initiator_reason` and never with
    // the responder's.
    EXPECT_EQ(outcome.error().kind(), GetParam().initiator_declines ? RequestError::Kind::Declined
                                                                    : RequestError::Kind::Denied);
    EXPECT_EQ(failure_reason(next_status(*m_runtime, initiator_events(s))), initiator_reason);
    EXPECT_EQ(failure_reason(next_status(*m_runtime, responder_events(s))), responder_reason);
    EXPECT_FALSE(stores(*m_pc, m_phone->id()));
    EXPECT_FALSE(stores(*m_phone, m_pc->id()));
    EXPECT_TRUE(eventually(*m_runtime, [&] {
        return !m_pc->pairing()->code_pairing && !m_phone->pairing()->code_pairing;
    }, limit));
}

INSTANTIATE_TEST_SUITE_P(Pairing, Declining,
                         testing::Values(Decline{"PcStartsAndDeclines", Starter::Pc, true},
                                         Decline{"PcStartsPhoneDeclines", Starter::Pc, false},
                                         Decline{"PhoneStartsAndDeclines", Starter::Phone, true},
                                         Decline{"PhoneStartsPcDeclines", Starter::Phone, false}),
                         [](const testing::TestParamInfo<Decline>& info) { return info.param.name; });

/// One node runs on a virtual clock; its user stays silent, or confirms while the other user stays silent.
struct Silence {
    std::string name;
    Starter starter = Starter::Pc;
    // The clocked user is the PC's. When false, the phone's user confirms and the PC's stays
    // silent; when true, it is the other way round.
    bool clocked_user_confirms = false;
    status::Reason clocked_reason = status::Reason::Declined;
    status::Reason other_reason = status::Reason::Denied;
};

// Advancing the clock moves only the PC's limit, as the phone is not given the virtual clock. The
// PC is thus the side that ends the pairing.
class Silent : public CodePairing, public testing::WithParamInterface<Silence> {
protected:
    void SetUp() override { start(&m_clock, nullptr); }  // the PC's clock is virtual
    platform::runtime::VirtualClock m_clock;
};

// One user confirms, the other does nothing, and the clock jumps by the whole limit. Neither side
// may have stored the other, although one of the users agreed.
TEST_P(Silent, AnAnswerMissingFor120SecondsEndsThePairing) {
    const Starter s = GetParam().starter;
    auto result = pair_by_code(initiator(s), responder(s));
    expect_same_code(initiator(s), initiator_events(s), responder(s), responder_events(s));
    if (GetParam().clocked_user_confirms) {
        ASSERT_TRUE(m_pc->node().pairing_mode().confirm_pairing_code(true).has_value());
    } else {
        ASSERT_TRUE(m_phone->node().pairing_mode().confirm_pairing_code(true).has_value());
    }
    // The code's limit is 120 s. The case waits for that sleeper itself: another sleeper of the PC's can come and
    // go first, and reading the earliest deadline twice could find it gone the second time.
    const auto limit_end = m_clock.now() + 120s;
    // The virtual clock has not moved since the pairing began, so the PC's deadline is exactly its
    // current time plus 120 s. Advancing before the PC sleeps would start the limit too late, and
    // it would not run out.
    ASSERT_TRUE(eventually(*m_runtime, [&] { return m_clock.sleeps_until(limit_end); }, limit));
    m_clock.advance(120s);

    // Which node this result belongs to depends on the starter, so only the failure is checked
    // here. The reasons are read from each node's own events below.
    const auto outcome = wait(result);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(failure_reason(next_status(*m_runtime, *m_pc_events)), GetParam().clocked_reason);
    EXPECT_EQ(failure_reason(next_status(*m_runtime, *m_phone_events)), GetParam().other_reason);
    EXPECT_FALSE(stores(*m_pc, m_phone->id()));
    EXPECT_FALSE(stores(*m_phone, m_pc->id()));
}

// The reasons depend on which user was silent and not on who started: both starters have the same
// pair of reasons for each kind of silence.
INSTANTIATE_TEST_SUITE_P(
    Pairing, Silent,
    testing::Values(
        // The silent user's own side declines for it and says so; the phone hears the codes did not match.
        Silence{"PcUserSilentPcStarts", Starter::Pc, false, status::Reason::Declined, status::Reason::Denied},
        Silence{"PcUserSilentPhoneStarts", Starter::Phone, false, status::Reason::Declined, status::Reason::Denied},
        // The PC's user confirmed and the phone never did: the PC times out and drops the connection.
        Silence{"PhoneSilentPcStarts", Starter::Pc, true, status::Reason::Unreachable, status::Reason::Unreachable},
        Silence{"PhoneSilentPhoneStarts", Starter::Phone, true, status::Reason::Unreachable,
                status::Reason::Unreachable}),
    [](const testing::TestParamInfo<Silence>& info) { return info.param.name; });

}  // namespace
}  // namespace vellumtide::test_support
