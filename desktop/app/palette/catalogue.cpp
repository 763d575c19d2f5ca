/*
 * Builds the command palette's list of rows from what the sources hold at the moment of the call.
 * catalogue reads hotkeys, phones and offered rows once, then runs a chain of builders that append
 * to one vector. A row's id is the command in text form, which parse reads back. Where a phone's
 * conversations, contacts, call log or apps are not held yet, the builder asks the sources to load
 * them and goes on without waiting. The order matters: the phone actions must be in the list
 * before copied_number searches it, and rows without a supporting feature are removed at the end.
 */
#include "palette/catalogue.hpp"

#include "base/i18n.hpp"
#include "palette/palette_commands.hpp"
#include "palette/unicode.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <system_error>
#include <utility>

namespace vellumtide::desktop::command_palette {
namespace {

using unicode::ascii_lower;
using unicode::trim;

constexpr std::string_view separator = " \u00B7 ";  // space, middle dot, space
// Rows whose id ends in the phone they act on.
constexpr std::array phone_id_prefixes{std::string_view{"action:send_clipboard:"}, std::string_view{"action:ring:"}};

// Translated texts of one catalogue, filled with their arguments.
class Texts {
public:
    // Only a reference is kept, so the sources must outlive this object. That also makes it cheap
    // to create one for a single text, as RowContext::tr does.
    explicit Texts(CatalogueSources& sources) : m_sources(sources) {}
    [[nodiscard]] std::string tr(std::string_view text) const { return m_sources.translate(text); }
    [[nodiscard]] std::string tr(std::string_view text, std::initializer_list<std::string_view> args) const {
        std::vector<std::string> filled;
        filled.reserve(args.size());
        for (const std::string_view a : args) filled.emplace_back(a);
        // The pattern is translated before it is filled, so the lookup sees "Switch to %1" and not
        // a text that differs for each phone name.
        return i18n::fill_args(tr(text), filled);
    }

private:
    CatalogueSources& m_sources;
};

// Takes literals, strings and views side by side; before C++26 operator+ does not accept a string
// together with a string_view.
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view p : parts) out += p;
    return out;
}

std::string on_off(bool on) { return on ? "On" : "Off"; }

// The rows the features offer at `place`, in their order; a row's id is its command's.
void offered_rows(std::vector<PaletteEntry>& out, RowPlace place, std::vector<OfferedRow> rows,
                  const RowContext& context) {
    // The rows came in by value, so filtering and sorting here leave the caller's list whole for
    // the next place.
    std::erase_if(rows, [&](const OfferedRow& row) { return row.place != place || row.make == nullptr; });
    // The stable sort keeps rows of equal order in the sequence the features offered them.
    std::ranges::stable_sort(rows, {}, &OfferedRow::order);
    for (const OfferedRow& row : rows) {
        // An id set by make is replaced below. A stem "action:ring:" with phone id "p1" gives
        // "action:ring:p1", the form copied_number looks for; without a phone the id is the stem
        // alone.
        PaletteEntry entry = row.make(context);
        // A row of an action on a phone names the phone after the action's stem.
        entry.id = context.phone != nullptr ? std::string(row.id) + context.phone->id : std::string(row.id);
        out.push_back(std::move(entry));
    }
}

// The rows the features offer for every phone but the primary one, phone by phone, after the primary phone's.
void other_phone_actions(std::vector<PaletteEntry>& out, const std::vector<DeviceSnapshot>& devices,
                         std::size_t primary, std::vector<OfferedRow> rows, const RowContext& context) {
    if (devices.size() < 2) return;
    // Rows are not filtered by place here, unlike in offered_rows; what counts is that the feature
    // can make a row for another phone.
    std::erase_if(rows, [](const OfferedRow& row) { return row.make_other == nullptr; });
    // Place is compared before order, because order alone ranks rows only within one place.
    std::ranges::stable_sort(rows, {}, [](const OfferedRow& row) { return std::pair(row.place, row.order); });
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i == primary) continue;
        // Each phone gets its own copy of the context, and the caller's stays without a phone. The
        // pointer leads into the device vector, which must not change while rows are made.
        RowContext phone = context;
        phone.phone = &devices[i];
        for (const OfferedRow& row : rows) {
            PaletteEntry entry = row.make_other(phone);
            entry.id = std::string(row.id) + devices[i].id;
            out.push_back(std::move(entry));
        }
    }
}

// The primary phone's quick toggles.
void quick_toggles(std::vector<PaletteEntry>& out, const DeviceSnapshot& d, const std::optional<ToggleStates>& toggles,
                   const Texts& t) {
    const std::string category = t.tr("Quick Toggles");
    // Without known toggle states the badge is empty, so an unknown state is not shown as "Off".
    const auto badge = [&](auto field) { return toggles ? field(*toggles) : std::string(); };
    const std::string prefix = "toggle:" + d.id + ":";
    out.push_back({prefix + "dnd", t.tr("Toggle Do Not Disturb"),
                   t.tr("Switch Do Not Disturb on %1", {d.name}), category, "moon",
                   badge([](const ToggleStates& s) { return on_off(s.dnd); }), {},
                   "toggle dnd do not disturb quiet silence " + d.name, 62});
    // The flashlight state is optional within the toggles as well: unset, it leaves the badge
    // empty although the other toggles are known.
    out.push_back({prefix + "flashlight", t.tr("Toggle Flashlight"), t.tr("Switch torch / flashlight on %1", {d.name}),
                   category, "flashlight",
                   badge([](const ToggleStates& s) { return s.flashlight ? on_off(*s.flashlight) : std::string(); }),
                   {}, "toggle flashlight torch light lamp " + d.name, 61});
    // A ringer row sets one fixed mode and does not flip a state, so its badge is the phone's name
    // and not "On" or "Off".
    out.push_back({prefix + "ringer:normal", t.tr("Ringer: Sound"),
                   t.tr("Set %1's ringer mode to normal sound", {d.name}), category, "speaker", d.name, {},
                   "ringer sound normal unmute ringtone " + d.name, 56});
    out.push_back({prefix + "ringer:vibrate", t.tr("Ringer: Vibrate"),
                   t.tr("Set %1's ringer mode to vibrate", {d.name}), category, "ring", d.name, {},
                   "ringer vibrate haptic " + d.name, 55});
    out.push_back({prefix + "ringer:silent", t.tr("Ringer: Silent"), t.tr("Mute %1's ringer", {d.name}), category,
                   "soundOff", d.name, {}, "ringer silent mute quiet " + d.name, 55});
    out.push_back({prefix + "wifi", t.tr("Toggle Wi-Fi"), t.tr("Switch Wi-Fi on %1", {d.name}), category, "wifi",
                   badge([](const ToggleStates& s) { return on_off(s.wifi); }), {},
                   "toggle wifi wireless network " + d.name, 54});
    out.push_back({prefix + "bluetooth", t.tr("Toggle Bluetooth"), t.tr("Switch Bluetooth on %1", {d.name}), category,
                   "bluetooth", badge([](const ToggleStates& s) { return on_off(s.bluetooth); }), {},
                   "toggle bluetooth bt " + d.name, 54});
}

// `second` is the address for an SMS conversation and the app's name for a chat thread; it feeds
// the row's subtitle.
struct Candidate {
    std::string title;
    std::string second;
    std::string thread_id;
};

// A phone's conversations, SMS first, then chat apps; one row per title, ignoring ASCII case.
void conversations(std::vector<PaletteEntry>& out, const DeviceSnapshot& d, CatalogueSources& sources,
                   std::set<std::string>& titles, const Texts& t) {
    std::vector<Candidate> candidates;
    bool refresh = false;
    if (const std::optional<MessagesView> view = sources.claim_messages(d.id)) {
        // Conversations are read only when the view's owner is This. TakenOver adds none in this
        // call and asks for a refresh; Other adds none and asks for nothing.
        switch (view->owner) {
        case MessagesView::Owner::TakenOver:
            refresh = true;
            break;
        case MessagesView::Owner::This:
            for (const Conversation& c : view->conversations) candidates.push_back({c.title, c.address, c.thread_id});
            // An empty list that is already loading is not asked for a second time.
            refresh = view->conversations.empty() && !view->loading;
            break;
        case MessagesView::Owner::Other:
            break;
        }
    }
    if (const auto threads = sources.chat_threads(d.id)) {
        for (const ChatThreadItem& c : *threads) {
            candidates.push_back({c.title, trim(c.app_name).empty() ? c.app : c.app_name, c.thread_id});
        }
    }
    // The candidates are copies collected before this call, so the rows below do not depend on
    // what the refresh changes.
    if (refresh) sources.refresh_threads(d.id);

    for (const Candidate& c : candidates) {
        const std::string title(trim(c.title));
        // The first candidate with a title wins, so an SMS conversation "Anna" hides a chat thread
        // "anna". Only ASCII letters are folded: titles differing in the case of an accented
        // letter both stay.
        if (title.empty() || !titles.insert(ascii_lower(title)).second) continue;
        const std::string_view second = trim(c.second);
        // A second text that is blank or repeats the title would say nothing new, as when an
        // unsaved number is both title and address. The subtitle then says which phone the
        // conversation opens on.
        std::string subtitle = second.empty() || second == title ? t.tr("Open conversation on %1", {d.name})
                                                                  : join({c.second, separator, d.name});
        out.push_back({join({"text_thread:", d.id, ":", c.thread_id}), t.tr("Text %1", {title}), std::move(subtitle),
                       "Messages", "messages", d.name, {},
                       join({"text message sms chat reply ", title, " ", c.second, " ", d.name}), 60});
    }
}

// A phone's contacts and call log, one pair per phone number (by its last nine digits).
void contacts_and_calls(std::vector<PaletteEntry>& out, const DeviceSnapshot& d, CatalogueSources& sources,
                        std::set<std::string>& titles, const Texts& t) {
    const std::optional<CallsView> view = sources.claim_calls(d.id);
    if (!view) return;
    std::vector<std::pair<std::string, std::string>> pairs;  // name, number
    bool want_contacts = false;
    bool want_log = false;
    if (view->taken_over) {
        // A view just taken over yields no rows in this call; both lists are requested instead.
        want_contacts = want_log = true;
    } else {
        std::set<std::string> keys;
        // The first name given for a number is kept. Contacts are added before the call log, so
        // the saved name wins over the one in a log entry.
        const auto add = [&](std::string_view name, std::string_view number) {
            std::string key = phone_match_key(number);
            // A number without digits, such as a word for a withheld caller, has an empty match
            // key. Its own text serves as the key, or such entries would all count as one number.
            if (key.empty()) key = ascii_lower(number);
            if (keys.insert(std::move(key)).second) pairs.emplace_back(name, number);
        };
        for (const Contact& c : view->contacts) {
            const std::string_view name = trim(c.name);
            if (name.empty()) continue;
            for (const std::string& n : c.numbers) {
                if (const std::string_view number = trim(n); !number.empty()) add(name, number);
            }
        }
        for (const CallLogItem& call : view->call_log) {
            const std::string_view number = trim(call.number);
            if (number.empty()) continue;
            const std::string_view name = trim(call.contact_name);
            // An unknown caller goes in with the number as its name; the call row below recognises
            // this by comparing the two.
            add(name.empty() ? number : name, number);
        }
        want_contacts = view->contacts.empty() && !view->contacts_loading;
        want_log = view->call_log.empty() && !view->call_log_loading;
    }
    if (want_contacts) sources.fetch_contacts(d.id);
    if (want_log) sources.load_call_log(d.id);

    std::set<std::string> calls;
    for (const auto& [name, number] : pairs) {
        if (name.empty() || number.empty()) continue;
        // `titles` already holds the conversations' titles, so a contact with a conversation of
        // that name gets no second text row. A contact with two numbers gets one text row, for the
        // first, but a call row for both.
        if (titles.insert(ascii_lower(name)).second) {
            // A tab separates the number from the name in the id: "text_contact:", phone id, ":",
            // number, tab, name.
            out.push_back({join({"text_contact:", d.id, ":", number, "\t", name}), t.tr("Text %1", {name}),
                           join({number, separator, d.name}), "Messages", "messages", d.name, {},
                           join({"text message sms chat ", name, " ", number, " ", d.name}), 52});
        }
        if (calls.insert(join({ascii_lower(name), "|", number})).second) {
            std::string subtitle = name != number ? join({number, separator, d.name})
                                                  : t.tr("Place call on %1", {d.name});
            out.push_back({join({"call_contact:", d.id, ":", number}), t.tr("Call %1", {name}), std::move(subtitle),
                           "Calls", "call", d.name, {},
                           join({"call dial phone ring ", name, " ", number, " ", d.name}), 58});
        }
    }
}

// Apps of a phone that open in a window of their own.
void mirrored_apps(std::vector<PaletteEntry>& out, const DeviceSnapshot& d, CatalogueSources& sources,
                   const Texts& t) {
    const std::vector<std::string> recent = sources.recent_apps(d.id);
    const std::optional<AppListState> list = sources.app_list(d.id);
    const AppWindowAccess access = sources.app_window_access(d.id);
    // Only a missing list is requested. One that exists but is not loaded yet is left alone.
    if (access.may_open && !list) sources.refresh_apps(d.id);

    std::vector<std::pair<std::string, std::string>> candidates;  // package, label
    std::set<std::string, std::less<>> packages;
    // The first label for a package stays, and so does its position: recent apps come first, then
    // the phone's app list, then the names known from the window access.
    const auto add = [&](std::string_view package, std::string_view label) {
        if (packages.insert(std::string(package)).second) candidates.emplace_back(package, label);
    };
    const bool loaded = list && list->loaded;
    for (const std::string& r : recent) {
        const std::string_view package = trim(r);
        if (package.empty() || packages.contains(package)) continue;
        std::string_view label;
        bool found = false;
        // A recent app is known only by its package, so its label is looked up: first in the
        // loaded app list, then in the known names, and last from the package itself.
        if (loaded) {
            for (const AppItem& app : list->apps) {
                if (trim(app.package) == package) {
                    label = app.label;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            if (const auto named = access.app_names.find(std::string(package)); named != access.app_names.end()) {
                label = named->second;
            } else {
                // The last part of the package stands in for a name: "org.example.player" gives
                // "player". A package without a dot is used whole.
                const std::size_t dot = package.rfind('.');
                label = dot == std::string_view::npos ? package : package.substr(dot + 1);
            }
        }
        label = trim(label);
        // A package with a blank label is not marked as added, so the loops below can still add it
        // under a proper name.
        if (!label.empty()) add(package, label);
    }
    if (loaded) {
        for (const AppItem& app : list->apps) {
            const std::string_view package = trim(app.package);
            const std::string_view label = trim(app.label);
            if (!package.empty() && !label.empty()) add(package, label);
        }
    }
    // This loop does not need the app list, so apps with a known name get a row before the list
    // has loaded.
    for (const auto& [package_text, name_text] : access.app_names) {
        const std::string_view package = trim(package_text);
        const std::string_view label = trim(name_text);
        if (!package.empty() && !label.empty()) add(package, label);
    }

    const std::string category = t.tr("Mirror Apps");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& [package, label] = candidates[i];
        // The last value depends on the position: the first five candidates get 57, the others 48.
        // As recent apps lead the list, they are the first to take those five places.
        out.push_back({join({"mirror_app:", d.id, ":", package, "\t", label}), t.tr("Mirror %1", {label}),
                       t.tr("Open %1 in a window from %2", {label, d.name}), category, "mirror", d.name, {},
                       join({"mirror app open launch window ", label, " ", package, " ", d.name}), i < 5 ? 57 : 48});
    }
}

// The main window's pages.
void pages(std::vector<PaletteEntry>& out) {
    struct Page {
        std::string_view page, title, subtitle, icon;
    };
    constexpr std::array all{
        Page{"home", "Go to Home", "Device status, quick toggles, transfers, and notifications", "home"},
        Page{"messages", "Go to Messages", "SMS, MMS, RCS, and chat conversations", "messages"},
        Page{"calls", "Go to Calls", "Call history, contacts, and dialpad", "call"},
        Page{"photos", "Go to Photos", "Recent photos, screenshots, and videos from your phone", "photo"},
        Page{"apps", "Go to Apps & Mirroring", "Mirror your phone screen or open individual apps", "apps"},
        Page{"deck", "Go to Media & Deck", "Now Playing controls and audio output switcher", "deck"},
        Page{"timeline", "Go to Timeline", "Unified history of files, photos, clips, and calls", "history"},
        Page{"guide", "Go to Features guide", "Searchable guide to every feature, status badge, and shortcut", "book"},
        Page{"settings", "Go to Settings", "Appearance, hotkeys, webcam, recordings, and permissions", "settings"},
    };
    for (const Page& p : all) {
        out.push_back({join({"nav:", p.page}), std::string(p.title), std::string(p.subtitle), "Navigation",
                       std::string(p.icon), "Page", {}, join({"navigate go to open page ", p.page, " ", p.title}), 50});
    }
}

// Switching the shown phone.
void switch_phones(std::vector<PaletteEntry>& out, const std::vector<DeviceSnapshot>& devices, const Texts& t) {
    if (devices.size() < 2) return;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceSnapshot& d = devices[i];
        // The id carries the position in this snapshot, not the phone's id: "nav_device:1" is the
        // second phone. It names the same phone only as long as the order of the devices holds.
        out.push_back({"nav_device:" + std::to_string(i), t.tr("Switch to %1", {d.name}),
                       d.connected ? "Connected" : "Offline", "Navigation", "phone", "Device", {},
                       "switch device phone " + d.name, 49});
    }
}

// Recent clipboard items.
void clipboard_items(std::vector<PaletteEntry>& out, CatalogueSources& sources, const Texts& t) {
    const auto history = sources.clipboard_history();
    if (!history) return;
    // The limit counts items looked at, not rows made: a blank item that is skipped still uses up
    // a place.
    const std::size_t examined = std::min(history->size(), clipboard_examined);
    for (std::size_t i = 0; i < examined; ++i) {
        const ClipboardItem& item = (*history)[i];
        const std::string preview = item.image ? t.tr("Copied image") : clipboard_preview(item.text);
        if (preview.empty()) continue;
        // An image adds no text of its own to the words. The temporary string from the conditional
        // lives until the end of the statement, after join has copied it.
        out.push_back({"clip_copy:" + item.id, t.tr("Copy: %1", {preview}), t.tr("From %1", {item.device_name}),
                       "Clipboard", "copy", item.pinned ? "Pinned" : "", {},
                       join({"clipboard history copy paste ", preview, " ", item.image ? "" : item.text}),
                       item.pinned ? 46 : 40});
    }
}

// Files, photos and recordings that are still on this PC.
void recent_files(std::vector<PaletteEntry>& out, CatalogueSources& sources, const Texts& t) {
    const auto timeline = sources.recent_timeline();
    if (!timeline) return;
    const std::size_t examined = std::min(timeline->size(), timeline_examined);
    for (std::size_t i = 0; i < examined; ++i) {
        const RecentItem& item = (*timeline)[i];
        std::string_view icon;
        std::string_view badge;
        switch (item.kind) {
        case RecentItem::Kind::File: icon = "folder", badge = "file"; break;
        case RecentItem::Kind::Photo: icon = "photo", badge = "photo"; break;
        case RecentItem::Kind::Recording: icon = "mic", badge = "recording"; break;
        // This continues the loop over the items, not just the switch, so other kinds get no row.
        case RecentItem::Kind::Other: continue;
        }
        // A target may hold several lines; the first is the path used. Without a line break find
        // returns npos and substr takes the whole text. The carriage return of a CRLF ending is
        // dropped.
        std::string_view first_line = std::string_view(item.target).substr(0, item.target.find('\n'));
        if (first_line.ends_with('\r')) first_line.remove_suffix(1);
        const std::string path(trim(first_line));
        if (path.empty()) continue;
        std::error_code error;
        // The error_code form reports a failed lookup without throwing, so a file that is gone or
        // cannot be queried costs its own row and not the whole catalogue.
        const auto status = std::filesystem::status(path, error);
        if (error || !std::filesystem::exists(status)) continue;
        std::string subtitle = trim(item.detail).empty() ? item.device_name
                                                         : join({item.detail, separator, item.device_name});
        out.push_back({"timeline_open:" + path, t.tr("Open %1", {item.title}), std::move(subtitle),
                       t.tr("Recent Activity"), std::string(icon), std::string(badge), {},
                       join({"open recent file timeline ", item.title, " ", item.device_name}), 42});
    }
}

// A phone number on the clipboard, offered to the phone the catalogue's first phone action names.
void copied_number(std::vector<PaletteEntry>& out, CatalogueSources& sources, const Texts& t) {
    const std::optional<std::string> number = sources.copied_phone_number();
    if (!number) return;
    std::optional<std::string> device;
    for (const PaletteEntry& e : out) {
        for (const std::string_view prefix : phone_id_prefixes) {
            if (e.id.starts_with(prefix)) {
                // What follows the prefix is the phone's id: "action:ring:p1" gives "p1". It is
                // copied, so the rows appended below may reallocate the vector without harming it.
                device = e.id.substr(prefix.size());
                break;
            }
        }
        // The break above leaves only the loop over the prefixes; this one ends the search at the
        // first matching row.
        if (device) break;
    }
    // With no phone action in the list there is no phone to call or text from, so the number is
    // not offered.
    if (!device) return;
    out.push_back({join({"call_contact:", *device, ":", *number}), t.tr("Call %1", {*number}), t.tr("Copied number"),
                   "Calls", "call", "Dial", {}, "clipboard copied", 150});
    // The number stands in for the name after the tab, which gives this id the same form as a
    // contact's text row.
    out.push_back({join({"text_contact:", *device, ":", *number, "\t", *number}), t.tr("Text %1", {*number}),
                   t.tr("Copied number"), "Messages", "messages", "New", {}, "clipboard copied", 149});
}

}  // namespace

std::string RowContext::tr(std::string_view text) const { return Texts(sources).tr(text); }

std::string RowContext::tr(std::string_view text, std::initializer_list<std::string_view> args) const {
    return Texts(sources).tr(text, args);
}

std::string offline_badge(const DeviceSnapshot& device) {
    return device.connected ? device.name : device.name + " (offline)";
}

std::optional<std::size_t> primary_phone(const std::vector<DeviceSnapshot>& devices,
                                         const std::optional<std::string>& home_device) {
    const auto find = [&](auto&& test) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (test(devices[i])) return i;
        }
        return std::nullopt;
    };
    const auto is_home = [&](const DeviceSnapshot& d) { return home_device && d.id == *home_device; };
    // A connected phone comes before the chosen one: if the home phone at 0 is offline and another
    // at 1 is connected, the result is 1. The home phone is taken offline only when none is
    // connected, and the first phone when the home phone is not in the list.
    if (auto i = find([&](const DeviceSnapshot& d) { return is_home(d) && d.connected; })) return i;
    if (auto i = find([](const DeviceSnapshot& d) { return d.connected; })) return i;
    if (auto i = find(is_home)) return i;
    if (!devices.empty()) return 0;
    return std::nullopt;
}

// Comparing the last nine digits matches a number written with and without its country code: "+1
// 555 010 0123" and "(555) 010-0123" both give "550100123". Shorter numbers keep all their digits,
// and a text without digits gives an empty key.
std::string phone_match_key(std::string_view number) {
    std::string digits;
    for (const char c : number) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits.size() > 9 ? digits.substr(digits.size() - 9) : digits;
}

// Puts the non-blank lines on one line with single spaces between them: "a", an empty line and "
// b " become "a b". Text made only of blank lines gives an empty preview, for which
// clipboard_items makes no row.
std::string clipboard_preview(std::string_view text) {
    std::string joined;
    std::size_t start = 0;
    // Start may equal the size, where substr still gives an empty view; this is the case for empty
    // text or after a final line break. When no break is left, end is the size, and end + 1 stops
    // the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (!line.empty()) {
            if (!joined.empty()) joined += ' ';
            joined += line;
        }
        start = end + 1;
    }
    // Cut after the 60th code point, never inside one.
    std::size_t at = 0;
    std::size_t count = 0;
    while (at < joined.size() && count < preview_chars) {
        at += unicode::decode(joined, at).length;
        ++count;
    }
    // Bytes left over mean that the text was longer than the limit. A text of exactly 60 code
    // points ends with `at` at its size and gets no ellipsis.
    if (at < joined.size()) {
        joined.resize(at);
        joined += "\u2026";
    }
    return joined;
}

std::vector<PaletteEntry> catalogue(CatalogueSources& sources, const std::optional<std::string>& home_device) {
    const Texts t(sources);
    std::vector<PaletteEntry> out;
    out.reserve(catalogue_reserve);

    const Hotkeys hotkeys = sources.hotkeys();
    const AppSnapshot snapshot = sources.app_snapshot();
    const std::vector<OfferedRow> rows = sources.offered_rows();
    // This context stays without a phone, so rows made from it keep their plain ids. The snapshot
    // must live until the last row is made, since phone pointers lead into it.
    const RowContext context{sources, hotkeys, snapshot};
    const std::optional<std::size_t> primary = primary_phone(snapshot.devices, home_device);

    RowContext primary_context = context;
    if (primary) primary_context.phone = &snapshot.devices[*primary];

    if (primary) offered_rows(out, RowPlace::PrimaryFirst, rows, primary_context);
    // The places are called in the order the rows shall appear, with the phone-free ones between
    // the primary phone's two groups.
    offered_rows(out, RowPlace::PhoneFree, rows, context);
    if (primary) {
        offered_rows(out, RowPlace::PrimaryMore, rows, primary_context);
        other_phone_actions(out, snapshot.devices, *primary, rows, context);
    }
    offered_rows(out, RowPlace::Pc, rows, context);
    if (primary) {
        const DeviceSnapshot& d = snapshot.devices[*primary];
        const auto toggles = snapshot.toggles.find(d.id);
        // A phone with no entry still gets its toggle rows, only without state badges.
        quick_toggles(out, d, toggles == snapshot.toggles.end() ? std::nullopt : std::optional(toggles->second), t);
    }
    for (const DeviceSnapshot& d : snapshot.devices) {
        std::set<std::string> titles;  // shared by conversations and contacts' text rows, per phone
        // Conversations run before contacts so that an existing thread takes the name first and
        // the contact's text row gives way to it.
        conversations(out, d, sources, titles, t);
        contacts_and_calls(out, d, sources, titles, t);
        mirrored_apps(out, d, sources, t);
    }
    pages(out);
    switch_phones(out, snapshot.devices, t);
    clipboard_items(out, sources, t);
    recent_files(out, sources, t);
    copied_number(out, sources, t);
    // A row whose command no feature of this build carries out would only answer "not supported".
    std::erase_if(out, [&](const PaletteEntry& entry) {
        const auto command = parse(entry.id);
        return command && !sources.offers(stem(*command));
    });
    return out;
}

}  // namespace vellumtide::desktop::command_palette
