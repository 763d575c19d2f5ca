#pragma once
// The Connection Doctor's runner: applies one fix when asked, then runs the checks and answers their results
// as a JSON array [{id, title, detail, outcome "ok" | "warn" | "fail", fix}]. Blocking: the controller runs
// it on a thread of its own, one run at a time. The checks are registered by the features that own them, on the
// list their owner hands them.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumtide::desktop::core_host {
class CoreHost;
}

namespace vellumtide::desktop::doctor {

inline constexpr std::string_view fix_firewall = "firewall";
/// The sheet's "Firewall settings" button beside a firewall row.
inline constexpr std::string_view fix_firewall_settings = "firewall-settings";
inline constexpr std::string_view fix_reconnect = "reconnect";
inline constexpr std::string_view fix_network_settings = "network-settings";

struct CheckResult {
    std::string id;
    std::string title;
    std::string detail;
    std::string outcome;  // "ok", "warn" or "fail"
    std::string fix;      // a fix name, or empty
};

/// One check; blocking, from the doctor's thread.
using Check = std::function<CheckResult()>;

/// The results as the doctor sheet reads them.
[[nodiscard]] std::string results_json(const std::vector<CheckResult>& results);

/// The checks registered with one owner, run in the order added.
class Checks {
public:
    /// Adds a check. Any thread.
    void add_check(Check check);
    /// The fix when one is named, then every check added so far. A reconnect goes to `host`'s node; without a
    /// host (or a node) it is skipped. Blocking; any thread.
    [[nodiscard]] std::string run(core_host::CoreHost* host, const std::optional<std::string>& fix) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Check> m_checks;
};

/// The network doctor: the fix when one is named, then this PC's adapters and every paired phone of `host`
/// looked at, the rows as the doctor sheet reads them ({id, outcome, title, detail[, fix]}, worst first).
/// Without a host only this PC's adapters are looked at.
[[nodiscard]] std::string diagnose(core_host::CoreHost* host, const std::optional<std::string>& fix);

/// What the controller runs on the doctor's thread: `runner(host)` unless it was given another (the tests give
/// one they control).
using Runner = std::function<std::string(const std::optional<std::string>& fix)>;
/// `diagnose` of `host`, which must outlive the runner.
[[nodiscard]] Runner runner(core_host::CoreHost* host);

}  // namespace vellumtide::desktop::doctor
