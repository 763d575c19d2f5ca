/*
 * Checks how an nftables ruleset is read as the firewall status of two UDP ports. For each case
 * the real `nft` loads a script into a separate network namespace and lists it as JSON;
 * `firewall_status_of` reads that text and the result is compared with the expected status. The
 * host's own rules are not touched, but the run needs root. A last test passes in text that is no
 * ruleset.
 */
#include "vellumtide/windows/firewall.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

namespace vellumtide::platform::windows {

// GoogleTest finds this through the namespace of FirewallStatus, so it has to stay outside the
// unnamed one. Without it a failed comparison would not show the fields by name.
void PrintTo(const FirewallStatus& s, std::ostream* out) {
    *out << "{enabled " << s.enabled << ", allowed " << s.app_allowed << ", blocked " << s.app_blocked;
    for (const auto& rule : s.allow_rules) *out << ", rule \"" << rule << "\"";
    *out << "}";
}

namespace {

constexpr std::uint16_t port = 4242;
// `second_port_in_a_range` accepts 4243 but not 4242 and still expects the ports to count as
// allowed.
constexpr std::array<std::uint16_t, 2> ports{port, 4243};

struct Case {
    const char* name;
    std::string rules;  // an nft script
    FirewallStatus status;
};

// Stops right after the word "policy", so a case has to add the policy, its rules and the two
// closing braces.
const std::string input_chain = "table inet t {\n chain input {\n  type filter hook input priority 0; policy ";

// The flags are enabled, allowed and blocked, followed by the suggested rules. Blocked is expected
// where a rule that names the port drops or rejects it; a dropping policy or a catch-all reject
// only leaves the port not allowed. In `rejected_in_a_jumped_chain` the port falls in 4000-4300 in
// chain `lan`, yet the suggested rule goes into `input`, the chain with the hook.
const Case cases[] = {
    {"no_ruleset", "", {false, false, false}},
    {"only_an_output_chain", "table inet t {\n chain output {\n  type filter hook output priority 0; policy drop;\n }\n}\n",
     {false, false, false}},
    {"accepting_policy", input_chain + "accept;\n }\n}\n", {true, true, false}},
    {"dropping_policy", input_chain + "drop;\n ct state established accept\n iif lo accept\n }\n}\n",
     {true, false, false, {"nft insert rule inet t input udp dport { 4242, 4243 } accept"}}},
    {"port_accepted", input_chain + "drop;\n udp dport 4242 accept\n }\n}\n", {true, true, false}},
    {"second_port_in_a_range", input_chain + "drop;\n udp dport 4243-4300 accept\n }\n}\n", {true, true, false}},
    {"tcp_port_is_not_ours", input_chain + "accept;\n tcp dport 4242 drop\n }\n}\n", {true, true, false}},
    {"port_dropped_off_loopback", input_chain + "accept;\n iifname != \"lo\" udp dport 4242 drop\n }\n}\n",
     {true, false, true, {"nft insert rule inet t input udp dport { 4242, 4243 } accept"}}},
    {"port_in_a_named_set",
     "table inet t {\n set ours {\n  type inet_service; elements = { 80, 4242 }\n }\n chain input {\n  type filter hook "
     "input priority 0; policy drop;\n  udp dport @ours accept\n }\n}\n",
     {true, true, false}},
    {"rejected_in_a_jumped_chain",
     "table inet t {\n chain lan {\n  meta l4proto udp th dport { 4000-4300 } reject\n }\n chain input {\n  type filter "
     "hook input priority 0; policy accept;\n  jump lan\n }\n}\n",
     {true, false, true, {"nft insert rule inet t input udp dport { 4242, 4243 } accept"}}},
    {"first_decision_wins", input_chain + "drop;\n udp dport 4242 accept\n udp dport 4242 drop\n }\n}\n",
     {true, true, false}},
    {"other_ports_excepted", input_chain + "drop;\n udp dport != 4242 accept\n }\n}\n",
     {true, false, false, {"nft insert rule inet t input udp dport { 4242, 4243 } accept"}}},
    {"catch_all_reject", input_chain + "accept;\n ct state established accept\n reject\n }\n}\n",
     {true, false, false, {"nft insert rule inet t input udp dport { 4242, 4243 } accept"}}},
    {"one_table_blocks_another_allows",
     input_chain + "drop;\n udp dport 4242 accept\n }\n}\ntable ip u {\n chain in {\n  type filter hook input priority 10; "
                   "policy accept;\n  udp dport 4242 drop\n }\n}\n",
     // Only the chain that drops them needs a rule.
     {true, false, true, {"nft insert rule ip u in udp dport { 4242, 4243 } accept"}}},
};

/// Loads the script into a network namespace of its own with the real `nft` and lists the ruleset as JSON.
std::string real_ruleset(const std::string& rules, std::string& error) {
    TempDir dir;
    const auto script = dir.path() / "rules.nft";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before nft reads it.
    std::ofstream(script) << rules;
    // Loading and listing share one shell because the namespace lasts only as long as its
    // processes. Error messages join the output, so that a failure can be reported with its cause.
    const std::string command = "unshare --net sh -c 'nft -f " + script.string() + " && nft -j list ruleset' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        error = "popen failed";
        return {};
    }
    std::string out;
    std::array<char, 4096> buffer{};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    // On success `error` is left as it was, so the caller has to pass in an empty string.
    if (::pclose(pipe) != 0) error = out;
    return out;
}

class FirewallRules : public testing::TestWithParam<Case> {};

TEST_P(FirewallRules, TheRulesetReadsAsTheStatusOfThePorts) {
    // Without root the test fails with this reason; it is not skipped.
    ASSERT_EQ(::geteuid(), 0U) << "loading a ruleset into a network namespace needs root (nft, unshare)";
    std::string error;
    const auto ruleset = real_ruleset(GetParam().rules, error);
    // Has to come before the parsing: after a failure the returned text holds nft's messages, not
    // JSON.
    ASSERT_TRUE(error.empty()) << "nft failed (scripts/setup installs nftables): " << error;
    const auto status = firewall_status_of(ruleset, ports);
    ASSERT_TRUE(status) << status.error().message << "\n" << ruleset;
    // Compares the suggested rules as well as the flags, and prints the listing on a mismatch.
    EXPECT_EQ(*status, GetParam().status) << ruleset;
}

INSTANTIATE_TEST_SUITE_P(Nftables, FirewallRules, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FirewallRules, AnAnswerThatIsNoRulesetIsAnError) {
    // No text, text that is not JSON, JSON with the wrong outer type, and an "nftables" member
    // that is not a list. An empty answer is thus an error, while a listing without rules, as in
    // `no_ruleset`, is a valid status with the firewall off.
    for (const char* text : {"", "not json", "[]", "{\"nftables\": 3}"}) {
        const auto status = firewall_status_of(text, ports);
        ASSERT_FALSE(status) << text;
        EXPECT_EQ(status.error().kind, FirewallError::Kind::Unreadable) << text;
    }
}

}  // namespace
}  // namespace vellumtide::platform::windows
