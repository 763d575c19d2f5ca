/*
 * Works out why a phone may fail to reach this PC and words the answer as rows with an id, an
 * outcome, a title, a detail and sometimes a fix. run_checks builds the rows from a DoctorInput
 * alone, first for the PC's network, firewall and VPN, then for each phone, and sorts them by
 * outcome; checks_json turns the finished rows into text. The facts are gathered apart from the
 * wording: read_adapters asks the system for its interfaces, adapter_facts reduces such a list to
 * a few flags, and lan_sighting does the same for one phone's discovery entry. Nothing here keeps
 * state between calls, so the same input and translator give the same rows.
 */
#include "doctor/checks.hpp"

#include "base/i18n.hpp"
#include "vellumtide/core/node/net.hpp"
#include "base/os_text.hpp"

#include <nlohmann/json.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

namespace vellumtide::desktop::doctor {
namespace {

namespace node = core::node;

// An empty translator is allowed: the English text is then used as it stands.
std::string tr(const Translate& translate, std::string_view text) {
    return translate ? translate(text) : std::string(text);
}

// Translates before filling, so the translator looks up the sentence with its %1 and %2 still in
// it and device names never become part of the lookup.
std::string fill(const Translate& translate, std::string_view text, std::vector<std::string> args) {
    return i18n::fill_args(tr(translate, text), args);
}

// Makes row ids distinct per device. With plain_first, index 0 gives the bare base and index 2
// gives "outside-private-2"; without it the number follows directly, so the base brings its own
// dash: "oem-battery-" and 0 give "oem-battery-0".
std::string suffix(std::string_view base, std::size_t index, bool plain_first) {
    if (plain_first && index == 0) return std::string(base);
    return std::string(base) + (plain_first ? "-" : "") + std::to_string(index);
}

// These words go into the JSON as the row's outcome, so whoever reads that JSON depends on their
// spelling.
std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok: return "ok";
        case Outcome::Warn: return "warn";
        case Outcome::Fail: return "fail";
    }
    return "ok";
}

// Adds the rows for one phone: at most one on why the direct path fails, exactly one on its link
// state, and at most one on battery settings. `i` is the phone's place in the input and goes into
// the row ids.
void device_rows(const DoctorDevice& device, std::size_t i, const DoctorInput& input, const Translate& translate,
                 std::vector<DoctorCheck>& rows) {
    // The link holds one alternative at a time, so at most one of these three is set. A state that
    // is none of them is worded below as not connected, without a last-seen time.
    const auto* connected = std::get_if<node::LinkConnected>(&device.link);
    const bool connecting = std::holds_alternative<node::LinkPending>(device.link);
    const auto* offline = std::get_if<node::LinkOffline>(&device.link);

    // Seen on this network lately but not reached directly: where it says it is tells why.
    const bool over_relay = connected != nullptr && connected->path == node::PathKind::Relay;
    // A sighting counts up to and including 120 seconds. A phone connected by a path other than
    // the relay is skipped, since its direct path works. Over the relay the phone is still usable,
    // hence Warn; with no connection, a pending one included, it is Fail.
    if (device.lan.seen && device.lan.age_seconds <= 120 && (connected == nullptr || over_relay)) {
        const Outcome outcome = connected != nullptr ? Outcome::Warn : Outcome::Fail;
        // One local address among several is enough to rule out the address explanation. An empty
        // list proves nothing about ranges, so it is tested separately and falls through to the
        // failed-dial case.
        const bool any_local = std::ranges::any_of(device.lan.addresses, [](const auto& ip) { return node::net::is_local_ip(ip); });
        if (!device.lan.addresses.empty() && !any_local) {
            rows.push_back(DoctorCheck{
                suffix("outside-private", i, true),
                fill(translate, "%1 is on this Wi-Fi at an address outside the usual home ranges", {device.name}),
                fill(translate,
                     "%1 announces itself at %2, which isn't in a private range such as 192.168.x.x. Vellumtide "
                     "connects on such a network once both apps are up to date. Until then, turn on Connect over "
                     "mobile data on both, or connect with a USB cable.",
                     {device.name, device.lan.addresses.front().to_string()}),
                outcome, "reconnect"});
        } else if (device.lan.failed_dials != 0) {
            // Reached only when the phone was seen and dialling it failed at least once. A recent
            // sighting with no failed dial gives no row here, because nothing yet points to the
            // router.
            rows.push_back(DoctorCheck{
                suffix("ap-isolation", i, true),
                fill(translate, "%1 is on this Wi-Fi, but the router blocks direct connections (AP isolation)",
                     {device.name}),
                fill(translate,
                     "This PC can see %1 announce itself on the network, but the router is blocking devices from "
                     "talking directly to each other (often called AP Isolation, Client Isolation, or Guest Wi-Fi). "
                     "Move both devices off any Guest Wi-Fi network, turn off AP / Client Isolation in your router's "
                     "Wi-Fi settings, or connect with a USB cable.",
                     {device.name}),
                outcome, "reconnect"});
        }
    }

    // Unlike the suffix ids, this one carries the number from the first phone on: "device0",
    // "device1".
    const auto id = "device" + std::to_string(i);
    if (connected != nullptr) {
        // Every path that is neither LAN nor USB, the relay among them, reads as "While away".
        std::string_view where = connected->path == node::PathKind::Lan   ? "On this network"
                                 : connected->path == node::PathKind::Usb ? "On USB"
                                                                          : "While away";
        rows.push_back(DoctorCheck{id, fill(translate, "%1 is connected", {device.name}),
                                   fill(translate, "%1 · %2 ms", {tr(translate, where), std::to_string(connected->rtt_ms)}),
                                   Outcome::Ok, std::nullopt});
    } else if (connecting) {
        rows.push_back(DoctorCheck{id, fill(translate, "Connecting to %1…", {device.name}),
                                   tr(translate, "This usually takes a few seconds."), Outcome::Warn, std::nullopt});
    } else {
        // A whole translated sentence, put in as %1 of the detail below, so it must keep its own
        // full stop.
        std::string seen = tr(translate, "It hasn't connected yet.");
        if (offline != nullptr && offline->last_seen) {
            // Both times are made signed before subtracting, so a last_seen ahead of `now` gives a
            // small negative number instead of wrapping to a huge one. With now 1000 and last_seen
            // 1005 the result is -5, which relative_time words as "just now".
            const auto ago = static_cast<std::int64_t>(input.now) - static_cast<std::int64_t>(*offline->last_seen);
            seen = fill(translate, "Last seen %1.", {relative_time(ago, translate)});
        }
        rows.push_back(DoctorCheck{
            id, fill(translate, "%1 isn't connected", {device.name}),
            fill(translate,
                 "%1 Open Vellumtide on the phone and keep both on the same network. If the phone asks to run in the "
                 "background, allow it.",
                 {seen}),
            Outcome::Warn, "reconnect"});
    }

    // Battery limits matter only for a phone that is neither connected nor connecting. An empty OS
    // name is treated as possibly Android, so a phone that has not told its system still gets the
    // advice.
    if (connected == nullptr && !connecting && (device.os.empty() || ascii_lower(device.os) == "android")) {
        // The model is tried first; the device name, which can be free text, is searched only when
        // there is no model or the model matches no maker.
        std::optional<std::pair<std::string, std::string>> advice;
        if (device.model) advice = battery_advice(*device.model, translate);
        if (!advice) advice = battery_advice(device.name, translate);
        if (advice) {
            rows.push_back(DoctorCheck{suffix("oem-battery-", i, false),
                                       fill(translate, "Keep %1 reachable in the background (%2)", {device.name, advice->first}),
                                       advice->second, Outcome::Warn, std::nullopt});
        }
    }
}

}  // namespace

// Takes an age in seconds and rounds down: 3599 gives "59 minutes ago", 7200 gives "2 hours ago"
// and 172800 gives "2 days ago". The tests run from the smallest limit up, so each relies on the
// ones before it. Negative ages fall into the first.
std::string relative_time(std::int64_t s, const Translate& translate) {
    if (s < 60) return tr(translate, "just now");
    if (s < 120) return tr(translate, "a minute ago");
    if (s < 3600) return fill(translate, "%1 minutes ago", {std::to_string(s / 60)});
    if (s < 7200) return tr(translate, "an hour ago");
    if (s < 86400) return fill(translate, "%1 hours ago", {std::to_string(s / 3600)});
    return fill(translate, "%1 days ago", {std::to_string(s / 86400)});
}

// Finds the phone's maker in a model or device name and returns its label, left untranslated, with
// the translated advice; none when no keyword occurs.
std::optional<std::pair<std::string, std::string>> battery_advice(std::string_view text, const Translate& translate) {
    struct Maker {
        std::vector<std::string_view> keywords;
        std::string_view label;
        std::string_view advice;
    };
    // Built once and then only read; the views point at string literals, which outlive it.
    // Keywords must be lower case because the searched text is lowered first.
    static const std::array<Maker, 7> makers{{
        {{"samsung", "galaxy", "sm-"}, "Samsung",
         "On Samsung: open Settings → Apps → Vellumtide → Battery and choose Unrestricted, then in Device care → "
         "Battery → Background usage limits make sure Vellumtide is never put to sleep."},
        {{"xiaomi", "redmi", "poco"}, "Xiaomi",
         "On Xiaomi / HyperOS / MIUI: open Settings → Apps → Manage apps → Vellumtide, turn on Autostart, and set "
         "Battery saver to No restrictions."},
        {{"oneplus"}, "OnePlus",
         "On OnePlus / OxygenOS: open Settings → Apps → App management → Vellumtide → Battery usage and turn on "
         "Allow background activity and Allow auto-launch."},
        {{"oppo", "realme", "rmx"}, "Oppo / Realme",
         "On Oppo / Realme: open Settings → Apps → App management → Vellumtide → Battery usage and turn on Allow "
         "background activity and Allow auto-launch."},
        {{"vivo", "iqoo"}, "Vivo",
         "On Vivo / OriginOS / Funtouch: open Settings → Battery → Background power consumption management → "
         "Vellumtide and choose Unrestricted, and allow Autostart."},
        {{"huawei", "honor"}, "Huawei",
         "On Huawei / Honor: open Settings → Battery → App launch, turn off Manage automatically for Vellumtide, "
         "and keep Auto-launch, Secondary launch, and Run in background on."},
        {{"pixel", "google"}, "Pixel",
         "On Pixel: open Settings → Apps → See all apps → Vellumtide → App battery usage, tap Allow background "
         "usage, and choose Unrestricted."},
    }};
    const auto lower = ascii_lower(text);
    // The first match in table order wins, and a keyword may stand anywhere in the text:
    // "SM-S911B" becomes "sm-s911b", contains "sm-" and gives Samsung.
    for (const auto& maker : makers) {
        for (const auto keyword : maker.keywords) {
            if (lower.find(keyword) != std::string::npos) {
                return std::pair{std::string(maker.label), tr(translate, maker.advice)};
            }
        }
    }
    return std::nullopt;
}

// Joins the discovery entry for one phone with the caller's count of failed dials. Without an
// entry the count is still returned but `seen` is not set, and device_rows then ignores it. The
// age is cut to whole seconds, so 120.9 seconds counts as 120 and still passes the limit there.
LanSighting lan_sighting(const core::node::DiscoveryTables& tables, const protocol::DeviceId& peer,
                         std::uint32_t failed_dials, std::chrono::steady_clock::time_point now) {
    LanSighting sighting;
    sighting.failed_dials = failed_dials;
    const auto entry = tables.lan_addresses(peer);
    if (!entry) return sighting;
    sighting.seen = true;
    // An entry stamped after `now` (the feed wrote it while the doctor looked) is 0 seconds old.
    sighting.age_seconds = entry->seen_at >= now ? 0
        : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - entry->seen_at).count());
    for (const auto& address : entry->addresses) sighting.addresses.push_back(address.address());
    return sighting;
}

// Builds all rows in a fixed order and sorts them at the end. There is always one "network" row,
// so the result is never empty.
std::vector<DoctorCheck> run_checks(const DoctorInput& input, const Translate& translate) {
    std::vector<DoctorCheck> rows;
    const auto this_network = tr(translate, "This network");
    if (input.network_up) {
        // A network called by the translated "This network" counts as having no name of its own.
        // The comparison is with the translated text, so the input's names must come from the same
        // language for it to match.
        const bool unnamed = input.networks.empty() || input.networks.front().name == this_network;
        rows.push_back(DoctorCheck{"network",
                                   unnamed ? tr(translate, "Connected to a network")
                                           : fill(translate, "Connected to %1", {input.networks.front().name}),
                                   "", Outcome::Ok, std::nullopt});
    } else {
        rows.push_back(DoctorCheck{"network", tr(translate, "This PC isn't on a network"),
                                   tr(translate, "Connect it to the same Wi-Fi or wired network as your phone."),
                                   Outcome::Fail, std::nullopt});
    }
    // Asked only while the network is up; otherwise the row above already says what to do.
    if (input.network_up && !input.local_address) {
        rows.push_back(DoctorCheck{
            "local-address", tr(translate, "Your phone can't reach this PC on this network"),
            tr(translate,
               "This PC has no address on a home or office network (such as 192.168.x.x), so a phone on the same "
               "Wi-Fi can't find it or connect, and a pairing code from it won't work. Connect this PC to the same "
               "Wi-Fi or wired network as your phone, or connect with a USB cable."),
            Outcome::Fail, std::nullopt});
    }
        // Only the first public network is named, so several of them still give one "profile" row.
        if (const auto public_net = std::ranges::find_if(input.networks, [](const auto& n) { return !n.is_private; });
        public_net != input.networks.end()) {
        rows.push_back(DoctorCheck{
            "profile", fill(translate, "%1 is set as a public network", {public_net->name}),
            tr(translate,
               "On public networks Windows keeps other devices from finding this PC. If it's your home or work "
               "network, set it to Private."),
            Outcome::Warn, "network-settings"});
    }
    // When no firewall reading was made there is no firewall row at all, rather than a guess.
    if (input.firewall) {
        const auto& fw = *input.firewall;
        // This build reads the system's nftables rules and changes none: its rows say so in its own words, and
        // instead of a button that could not act they give the rule to add, which the person may copy and run.
#if defined(__linux__)
        constexpr bool linux_build = true;
#else
        constexpr bool linux_build = false;
#endif
        const std::optional<std::string> firewall_fix =
            linux_build ? std::nullopt : std::optional<std::string>("firewall");
        // Stays empty outside Linux, or when there are no rules to add; the detail then keeps its
        // plain text and checks_json leaves the key out. Otherwise lines are joined with a break
        // between them and none at the ends.
        std::string rule;
        if (linux_build) {
            for (const auto& line : fw.allow_rules) rule += (rule.empty() ? "" : "\n") + line;
        }
        // Puts the rule into the readable detail. The same text also goes into the row's own
        // `rule` field, so a reader can take it without cutting it out of the sentence.
        const auto with_rule = [&](std::string detail) {
            if (rule.empty()) return detail;
            return detail + "\n" + tr(translate, "To let it through, run as root:") + "\n" + rule;
        };
        // The order of these tests decides: a firewall that is off makes the other flags
        // irrelevant, and a block outranks an allowance when both are set. With neither set the
        // result is unsure, so it is Warn and not Fail.
        if (!fw.enabled) {
            rows.push_back(DoctorCheck{"firewall",
                                       tr(translate, linux_build ? "No firewall rules filter this PC's incoming traffic"
                                                                 : "Windows Firewall is off for this network"),
                                       "", Outcome::Ok, std::nullopt});
        } else if (fw.app_blocked) {
            rows.push_back(DoctorCheck{
                "firewall",
                tr(translate, linux_build ? "The firewall blocks Vellumtide" : "Windows Firewall blocks Vellumtide"),
                with_rule(tr(translate, linux_build ? "A firewall rule drops the connections your phone makes. Let UDP "
                                                      "reach Vellumtide's ports in your firewall (nftables, ufw or "
                                                      "firewalld), and your phone can connect."
                                                    : "Someone chose not to allow it when Windows asked. Allow it, "
                                                      "and your phone can connect.")),
                Outcome::Fail, firewall_fix, rule});
        } else if (fw.app_allowed) {
            rows.push_back(DoctorCheck{"firewall",
                                       tr(translate, linux_build ? "The firewall lets your phone connect"
                                                                 : "Windows Firewall lets your phone connect"),
                                       "", Outcome::Ok, std::nullopt});
        } else {
            rows.push_back(DoctorCheck{
                "firewall",
                tr(translate, linux_build ? "The firewall may not let your phone connect"
                                          : "Vellumtide isn't allowed through Windows Firewall"),
                with_rule(tr(translate, linux_build ? "No firewall rule lets UDP reach Vellumtide's ports. Add one "
                                                      "in your firewall (nftables, ufw or firewalld)."
                                                    : "Your phone may not be able to connect. Allow it once here.")),
                Outcome::Warn, firewall_fix, rule});
        }
    }
    if (input.vpn_on) {
        rows.push_back(DoctorCheck{"vpn", tr(translate, "A VPN is on"),
                                   tr(translate,
                                      "VPNs often keep devices on your network from reaching this PC. If your phone "
                                      "can't connect, try turning it off."),
                                   Outcome::Warn, std::nullopt});
    }
    // The index comes from the input order, before sorting, so a phone's row ids do not depend on
    // how serious its rows are.
    for (std::size_t i = 0; i < input.devices.size(); ++i) device_rows(input.devices[i], i, input, translate, rows);
    // Rows with the greater Outcome value come first, so the order of that enum's values matters
    // here. The stable sort keeps rows of equal outcome in the order they were added, network
    // before phones.
    std::ranges::stable_sort(rows, [](const DoctorCheck& a, const DoctorCheck& b) { return a.outcome > b.outcome; });
    return rows;
}

// Writes the rows as a JSON array in the order given, with keys in the order they are inserted; no
// rows give "[]".
std::string checks_json(const std::vector<DoctorCheck>& checks) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& check : checks) {
        nlohmann::ordered_json row{{"id", check.id},
                                   {"outcome", outcome_name(check.outcome)},
                                   {"title", check.title},
                                   {"detail", check.detail}};
        // `fix` and `rule` appear only when they hold something, so a reader must treat both keys
        // as optional.
        if (check.fix) row["fix"] = *check.fix;
        if (!check.rule.empty()) row["rule"] = check.rule;
        array.push_back(std::move(row));
    }
    // Compact, on one line, with non-ASCII text left as it is. Device and network names may hold
    // broken UTF-8, on which dump would throw by default; here the bad bytes are replaced instead.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reduces the adapters to three facts: a VPN is on, the PC has a local address, and it is on a
// network.
AdapterFacts adapter_facts(const std::vector<Adapter>& adapters) {
    static constexpr std::array<std::string_view, 6> vpn_words{"vpn", "wireguard", "tap-windows", "openvpn",
                                                               "tailscale", "zerotier"};
    static constexpr std::array<std::string_view, 5> tunnel_prefixes{"tun", "wg", "ppp", "tap", "zt"};
    AdapterFacts facts;
    for (const auto& adapter : adapters) {
        // Adapters that are down are dropped before the tunnel test, so a VPN that is set up but
        // not running does not count as on.
        if (!adapter.up || adapter.loopback) continue;
        const auto name = ascii_lower(adapter.name);
        // Short names match only at the start, as in "wg0" or "tun0", because such letters could
        // occur inside unrelated names; the longer words match anywhere. Both lists must stay
        // lower case to match the lowered name.
        const bool tunnel = adapter.point_to_point ||
                            std::ranges::any_of(tunnel_prefixes, [&](auto p) { return name.starts_with(p); }) ||
                            std::ranges::any_of(vpn_words, [&](auto w) { return name.find(w) != std::string::npos; });
        if (tunnel) {
            facts.vpn_on = true;
            // A tunnel's addresses are left out, so a VPN alone makes the PC neither on a network
            // nor locally reachable.
            continue;
        }
        for (const auto& ip : adapter.addresses) {
            // Every interface has an IPv6 link-local address: it says nothing of a network shared with a phone.
            const bool v6_link_local = ip.is_v6() && ip.to_v6().is_link_local();
            // Tested before the IPv4 filter below, so a local IPv6 address can set this flag
            // although network_up needs an IPv4 one.
            if (node::net::is_local_ip(ip) && !node::net::is_loopback_ip(ip) && !v6_link_local)
                facts.local_address = true;
            if (!ip.is_v4()) continue;
            const auto bytes = ip.to_v4().to_bytes();
            // 127.x.x.x is loopback, and 169.254.x.x is what a system gives itself when no address
            // was assigned, so neither shows a working network. Other IPv4 addresses do, even
            // those is_local_ip turns down.
            if (bytes[0] == 127 || (bytes[0] == 169 && bytes[1] == 254)) continue;
            facts.network_up = true;
        }
    }
    return facts;
}

// Lists this PC's interfaces with their IPv4 addresses, in the order the system gives them; empty
// when the system call fails.
std::vector<Adapter> read_adapters() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<Adapter> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        // getifaddrs gives one entry per address, so an interface can come up several times;
        // entries are merged by name, and the flags are taken from the first.
        auto found = std::ranges::find_if(adapters, [&](const Adapter& a) { return a.name == name; });
        if (found == adapters.end()) {
            // Up means both enabled and running: an interface that is switched on but has no
            // working link, such as an unplugged cable, counts as down.
            adapters.push_back(Adapter{name, (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0,
                                       (entry->ifa_flags & IFF_LOOPBACK) != 0,
                                       (entry->ifa_flags & IFF_POINTOPOINT) != 0, {}});
            // push_back may move the vector's storage, which would leave the old iterator invalid.
            found = adapters.end() - 1;
        }
        // An interface may have no address. It is skipped only after being recorded, so a tunnel
        // without one can still be noticed by adapter_facts.
        if (entry->ifa_addr == nullptr) continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // The socket address holds network byte order, while address_v4 takes the number in
            // host order.
            found->addresses.emplace_back(boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        }
    }
    ::freeifaddrs(list);
    // The list can be freed before returning because names and addresses were copied out of it.
    return adapters;
}

}  // namespace vellumtide::desktop::doctor
