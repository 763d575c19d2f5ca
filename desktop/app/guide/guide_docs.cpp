/*
 * Holds the features guide's text as a fixed table in the program and looks documents up by a
 * typed or linked name. A name is first reduced to a key (outer blanks and a trailing ".md"
 * dropped, ASCII letters lowered), then compared with the table's keys from the top. A name that
 * gives no match gets one shared document kept outside the table, so a lookup has no failure
 * result. The data is constant and the functions keep no state between calls, so they can be
 * called in any order. References and spans handed out point into static storage; the guide
 * controller reads a title and body through such a reference and passes both to the translation
 * lookup before showing them.
 */
#include "guide/guide_docs.hpp"

#include <array>

namespace vellumtide::desktop::guide {
namespace {

// Feature documents keep three sections ("What it does", "Where to find it", "What it needs"), one empty
// line apart; chapters are free-form.
constexpr std::array<GuideDoc, 33> table{{
    {"overview", "Vellumtide overview",
     "Vellumtide connects your Android phone to this PC so that notifications, messages, calls, files, photos and the clipboard move freely between them, privately and without a cloud account.\n\nHow it works\n- The phone and the PC pair once by scanning a QR code and then talk directly, encrypted end to end.\n- On the same network they connect locally; away from home they can meet through a relay.\n- Each feature can be switched off for each phone.\n\nCapability tiers on Android\n- Basic: notifications, clipboard, files and phone controls with ordinary permissions.\n- Assist: adds touch input and typing through the Accessibility Service.\n- Elevated: adds full screen control through wireless debugging or root."},
    {"setup", "Install and first-time setup",
     "1. Run the installer on this PC and open Vellumtide.\n2. Install the Vellumtide app on your phone from the download page shown by the setup window.\n3. In the phone app, tap Pair and scan the QR code shown on this PC.\n4. Check that the six-digit codes on both screens match, then confirm on both.\n5. Grant the permissions for the features you want; each one is optional and can be given later."},
    {"permissions", "Android permissions and why each is optional",
     "Vellumtide asks for each permission only when you turn on a feature that needs it; everything else keeps working without it.\n\n- Notification Access: Required only if you want phone notifications on this PC.\n- SMS and Contacts: Required only if you want to read and send text messages here.\n- Phone and Call Log: Required only if you want calls and the call log on this PC.\n- Media and Photos: Required only if you want to browse and copy your photos.\n- Camera and Microphone: Required only if you want the webcam, the continuity camera or the recorder."},
    {"elevated", "Elevated and Assist modes",
     "Some features need more control over the phone than ordinary permissions give. Both modes are optional and can be turned off at any time.\n\nElevated mode (Wireless debugging or root)\n- Turn on Wireless debugging in the phone's developer options and pair it from the phone app.\n- Gives full control of the mirrored screen.\n- Root works as well, when the phone has it.\n\nAssist mode (Android Accessibility Service)\n- Turn on the Vellumtide service in the phone's accessibility settings.\n- Gives touch input and typing without developer options."},
    {"troubleshooting", "Troubleshooting and Connection Doctor",
     "When the phone and this PC don't see each other, try these steps in order.\n\n1. Check that both are on the same network, or that away mode is on.\n2. Run the Connection Doctor from Settings › Connection & About and apply the fix it offers.\n3. Allow Vellumtide through the firewall when asked.\n4. Restart the phone app, then this program."},
    {"privacy", "Privacy and security",
     "Local by default\nYour phone and this PC talk directly on your network; nothing is stored on anyone else's servers, and a relay only passes along encrypted data it cannot read.\n\nEnd-to-end encrypted\nEvery connection is encrypted with keys made on your devices when you pair them; a device that was never paired cannot join.\n\nPer-device sharing controls\nEach feature can be switched off for each phone, and the storage settings let you clear the history this PC keeps at any time."},
    {"notifications", "Notifications",
     "What it does\nMirrors your phone's notifications on this PC as they arrive, lets you open, dismiss or reply to them from here, and keeps a short history so that a notice you missed is still there when you come back to your desk.\n\nWhere to find it\n- Home › Notifications, and the notification toasts at the corner of the screen.\n- Settings › Notifications for per-app rules, quiet hours and the history switch.\n\nWhat it needs\n- Notification Access granted to the phone app.\n- A paired phone that is connected, on the same network or through a relay."},
    {"messages", "Messages",
     "What it does\nReads and sends your phone's text messages from this PC, with conversations, contact names and pictures, so that you can answer without picking the phone up.\n\nWhere to find it\n- Messages in the side bar of the main window.\n- The command palette: type a contact's name.\n\nWhat it needs\n- The SMS and Contacts permissions on the phone.\n- A phone with a SIM that can send text messages."},
    {"calls", "Calls",
     "What it does\nShows incoming calls on this PC, lets you answer, decline or place calls, and lists the recent call log so that you can call someone back with one click.\n\nWhere to find it\n- Calls in the side bar of the main window.\n- The incoming-call card that appears over other windows.\n\nWhat it needs\n- The Phone and Call Log permissions on the phone.\n- For talking through the PC: a microphone and speakers or a headset."},
    {"deck", "Deck",
     "What it does\nA grid of buttons on your phone that run actions on this PC: media keys, shortcuts, web links, snippets of text and apps.\n\nWhere to find it\n- Deck in the side bar, where you edit the pages and tiles.\n- On your phone: the Deck tab.\n\nWhat it needs\n- A connected phone with a recent version of the app."},
    {"clipboard", "Clipboard",
     "What it does\nShares what you copy between this PC and your phone: text, links and pictures copied on one appear on the other, and a searchable history keeps the last things you copied on either side.\n\nWhere to find it\n- Home › Clipboard, and Clipboard in the side bar for the history.\n- Settings › Clipboard for automatic sharing and the history switch.\n\nWhat it needs\n- A connected phone.\n- On newer Android versions, the phone app open or its keyboard in use to read the phone's clipboard."},
    {"transfers", "Send files",
     "What it does\nSends files and folders from this PC to your phone and receives what the phone shares, with progress, pause and resume; files for a phone that is away wait in a queue and go when it is back.\n\nWhere to find it\n- Drop files on the main window or on the shelf.\n- Transfers in the side bar for what is running and queued.\n- The Send to menu of the file manager.\n\nWhat it needs\n- A paired phone; the queue sends when it connects.\n- Free space on the receiving side."},
    {"photos", "Photos",
     "What it does\nBrowses the photos and videos on your phone from this PC, shows the newest ones first, and copies, saves or opens any of them without a cable.\n\nWhere to find it\n- Photos in the side bar of the main window.\n- The shelf shows your latest photo.\n\nWhat it needs\n- The Media and Photos permission on the phone.\n- A connected phone."},
    {"mirroring", "Screen mirroring",
     "What it does\nShows your phone's screen in a window on this PC and lets you use it with your mouse and keyboard; single apps can open in windows of their own.\n\nWhere to find it\n- The Mirror button on a phone's card on the home page.\n- The command palette: type the name of a phone app.\n\nWhat it needs\n- Elevated mode (wireless debugging or root) for full control, or Assist mode for touch input.\n- A fast local network or a USB cable for smooth video."},
    {"pc-mirror", "Share PC screen",
     "What it does\nShows this PC's screen on your phone, for example to keep an eye on a long task from another room; you approve each request on the PC.\n\nWhere to find it\n- On your phone: the PC's page › Share PC screen.\n- Settings › Devices to allow or block it for each phone.\n\nWhat it needs\n- The PC screen switch turned on for that phone.\n- A connected phone."},
    {"webcam", "Phone as webcam",
     "What it does\nUses your phone's camera as a webcam for video calls and recordings on this PC, with the front or back camera and the resolution you choose. Programs that use PipeWire cameras, such as browsers and OBS Studio, list it under your phone's name; while no phone streams it shows a card that says which phone to start.\n\nWhere to find it\n- Settings › Camera & Audio to start and stop it and choose the phone, the camera and the resolution.\n- The webcam card on the home page while it runs.\n- The command palette: Use phone as webcam.\n\nWhat it needs\n- The Camera permission on the phone.\n- PipeWire running on this PC (most desktops start it)."},
    {"continuity-camera", "Continuity camera",
     "What it does\nTakes a photo or scans a document with your phone and pastes it straight into the app you were using on this PC.\n\nWhere to find it\n- The tray menu: Take photo with phone or Scan document with phone.\n- The keyboard shortcuts set in Settings › Shortcuts.\n\nWhat it needs\n- The Camera permission on the phone.\n- A connected phone."},
    {"speaker", "Phone as speaker",
     "What it does\nPlays this PC's sound through your phone, so that the phone or the headphones connected to it become the PC's speaker.\n\nWhere to find it\n- Settings › Sound › Play PC audio on the phone.\n- The quick controls on a phone's card.\n\nWhat it needs\n- A connected phone on a fast local network."},
    {"recordings", "Voice recorder",
     "What it does\nRecords audio with your phone's microphone and keeps the recordings on this PC, named and dated, ready to play or share.\n\nWhere to find it\n- Recordings in the side bar of the main window.\n- Settings › Recordings for the folder and format.\n\nWhat it needs\n- The Microphone permission on the phone."},
    {"remote-input", "Remote input",
     "What it does\nLets your phone act as a touchpad and keyboard for this PC, handy when the PC drives a television or a projector.\n\nWhere to find it\n- On your phone: the PC's page › Remote input.\n- Settings › Devices to allow it for each phone.\n\nWhat it needs\n- The remote input switch turned on for that phone.\n- Your approval on the PC the first time a phone asks."},
    {"type-on-phone", "Type on phone",
     "What it does\nSends what you type on this PC's keyboard into the text field that is open on your phone, so that long messages are quick to write.\n\nWhere to find it\n- The keyboard button on a phone's card on the home page.\n\nWhat it needs\n- Assist mode on the phone (Android Accessibility Service).\n- A connected phone."},
    {"phone-controls", "Phone controls",
     "What it does\nChanges your phone's settings from this PC: do not disturb, ringer, flashlight, volume, brightness, Wi-Fi and Bluetooth, and shows its battery at a glance.\n\nWhere to find it\n- The quick controls on a phone's card on the home page.\n- The command palette: type the control's name.\n\nWhat it needs\n- Do Not Disturb access and the Modify system settings permission for some controls.\n- A connected phone."},
    {"shelf", "Drop shelf",
     "What it does\nA small panel at the edge of the screen that holds files, pictures and links for a moment: drop things on it to send them to your phone, or drag your newest photos and copies out of it.\n\nWhere to find it\n- The tray menu: Toggle Shelf.\n- The keyboard shortcut set in Settings › Shortcuts.\n\nWhat it needs\n- A paired phone to send to; the shelf itself works without one."},
    {"vellum-island", "Vellum Island",
     "What it does\nA small live card at the top of the screen that shows a call, a transfer or music playing on your phone, with the buttons you need.\n\nWhere to find it\n- It appears by itself while something is happening.\n- Settings › Appearance to turn it on or off.\n\nWhat it needs\n- A connected phone."},
    {"timeline", "Timeline",
     "What it does\nKeeps a dated record of what moved between your devices: files, copies, links, photos, recordings and sessions, searchable and filterable by phone.\n\nWhere to find it\n- Timeline in the side bar of the main window.\n- Settings › Storage for how long entries are kept.\n\nWhat it needs\n- Nothing beyond a paired phone."},
    {"command-palette", "Command palette",
     "What it does\nOne search box for everything: jump to a page, call or text a contact, open a phone app, run an action or find something you copied.\n\nWhere to find it\n- The tray menu: Command palette.\n- The keyboard shortcut set in Settings › Shortcuts.\n\nWhat it needs\n- Nothing; results from a phone need it connected."},
    {"folder-sync", "Share PC folders",
     "What it does\nKeeps a folder on your phone and a folder on this PC in step, one way or both ways, and lets your phone browse the PC folders you choose to share.\n\nWhere to find it\n- Settings › Files › Folder sync.\n- On your phone: the PC's page › Files.\n\nWhat it needs\n- The Storage permission on the phone.\n- Enough free space on both sides."},
    {"wol", "Wake PC",
     "What it does\nLets your paired phone wake this PC from sleep or soft power-off over your local network using a Wake-on-LAN packet.\n\nWhere to find it\n- Settings › Connection & About › Wake from your phone.\n- On your phone: Home › Wake, shown while the PC is offline.\n\nWhat it needs\n- A network adapter with Wake-on-LAN enabled in Windows Device Manager and BIOS/UEFI (wired Ethernet is most reliable)."},
    {"doctor", "Connection Doctor",
     "What it does\nChecks why your phone and this PC can't see each other and offers a fix for what it finds.\n\nWhere to find it\n- Settings › Connection & About › Connection Doctor.\n- The command palette: Run Connection Doctor.\n\nWhat it needs\n- Nothing; some fixes ask for permission."},
    {"handoff", "Handoff",
     "What it does\nContinues on this PC what you were doing on your phone, such as a web page or a document, and sends what is open here to the phone.\n\nWhere to find it\n- The Handoff button on a phone's card.\n- The tray menu: Open copied link on phone.\n\nWhat it needs\n- A connected phone with a recent version of the app."},
    {"localsend", "LocalSend",
     "What it does\nSends files to and receives files from devices nearby that use LocalSend, without pairing them.\n\nWhere to find it\n- Settings › Files › LocalSend.\n- Send files, where nearby devices appear beside your phones.\n\nWhat it needs\n- The other device on the same local network."},
    {"local-api", "Local HTTP API",
     "What it does\nLets scripts and tools on this PC ask Vellumtide to send text, files and notifications to your phone through a small web service that only this PC can reach.\n\nWhere to find it\n- Settings › Advanced › Local API, with the port and the access token.\n\nWhat it needs\n- The switch turned on; programs need the token from api-token.json."},
    {"automations", "Automations",
     "What it does\nRuns an action on this PC when something happens on your phone, for example when it connects or its battery gets low.\n\nWhere to find it\n- Settings › Shortcuts & Rules › Automations.\n\nWhat it needs\n- A connected phone for the triggers that come from it."},
}};

// Kept apart from the table so that a listing of the documents doesn't include it. Its empty key
// matches no table entry, and a lookup reaches it through an explicit return instead of a
// comparison. Its title and body go through the same translation call as any other document's when
// the reader opens it, so a change of wording here changes the text handed to that call too.
constexpr GuideDoc fallback{"", "Features guide",
                            "Select any feature card in the Features guide to inspect its live status, jump directly to its control with Show me, or read how it works and what permissions it uses."};

// Tests the six ASCII blanks by direct comparison, so the answer doesn't depend on the locale. It
// also takes any char value: std::isspace would need a cast to unsigned char first, since the
// bytes of UTF-8 text can be negative where char is signed. A non-breaking space, being two bytes
// in UTF-8, is not counted as blank.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// A view of the whole table in its written order, "overview" first, without copying. The table has
// static storage, so the span stays valid for as long as the program runs, and its elements are
// const. Its length is the array's declared size, 33: a further document needs that number raised
// as well, or the extra initialiser doesn't compile. The fallback document is not among the
// elements.
std::span<const GuideDoc> documents() { return table; }

// Gives the same object that `find` returns for an empty or unknown name, not a copy. A caller can
// therefore tell a miss from a hit by comparing addresses, or by the empty key, which no table
// entry has.
const GuideDoc& default_document() { return fallback; }

// Works in a fixed order: blanks off both ends, then the ".md" endings, then lower case. Trimming
// has to come first, because a line break after "Setup.md" would otherwise hide the ending. For
// example, " Setup.md\n" becomes "Setup.md", then "Setup", then "setup". The ending is dropped in
// a loop, so "setup.md.md" also gives "setup", while ".md" alone gives an empty string. The size
// tests in the two trimming loops keep front() and back() from being called on an empty view, as
// happens with a name of nothing but blanks.
std::string normalize_name(std::string_view name) {
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    while (name.ends_with(".md")) name.remove_suffix(3);
    // Up to here only the view's bounds moved and the caller's characters were untouched. Lowering
    // needs characters that can be written, so this is where the copy is made, of the shortened
    // name alone. The result then owns its text and doesn't depend on how long the caller's buffer
    // lives.
    std::string key(name);
    // Goes by reference, so the letters change in place and the length stays the same. Blanks,
    // hyphens and digits inside the name are kept: "PC-Mirror" becomes "pc-mirror" and finds its
    // entry, but "pc mirror" stays as it is and matches none.
    for (char& c : key) {
        // Changes A to Z alone. 'S' is 83, so 83 - 65 + 97 gives 115, which is 's'. The bytes of a
        // multi-byte UTF-8 character fall outside this range whether char is signed or not, so
        // such characters pass through whole. The arithmetic is done in int, hence the cast back
        // to char.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // May be empty, when the name was empty, all blanks or just ".md"; callers have to allow for
    // that, as `find` does.
    return key;
}

// Returns a reference to a table entry or to the fallback, both static, and never to anything
// built from `name`. That is why the controller can pass a temporary string and go on using the
// document after the string is gone.
const GuideDoc& find(std::string_view name) {
    // The table's keys are compared as written and are not normalized themselves. A new key must
    // therefore already be in the form this call produces: lower case, no blanks at the ends and
    // no ".md" ending. Otherwise no name could reach it.
    const std::string key = normalize_name(name);
    // An empty key means no document was named, which is answered here without searching the
    // table.
    if (key.empty()) return fallback;
    // A plain search from the top: the table is small and is ordered for reading, not by key, so a
    // binary search would not work on it. Entries are taken by reference, which matters because
    // the address of the match is what leaves the function.
    for (const GuideDoc& doc : table) {
        // The whole key must be equal; a prefix such as "pc" doesn't find "pc-mirror". The first
        // match ends the search, so if two entries had the same key, the later one could be listed
        // but not found by name. Keys need to stay unique for that reason.
        if (doc.key == key) return doc;
    }
    // An unknown name, say from a link to a document whose key has changed, ends here. The reader
    // then opens on the general text instead of staying shut or showing an empty page, and the
    // caller has no error to handle.
    return fallback;
}

}  // namespace vellumtide::desktop::guide
