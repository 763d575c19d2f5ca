#include "files/received_notices.hpp"
#include "vellumtide/core/transfer/events.hpp"

#include "vellumtide/core/clipboard/handoff.hpp"
#include "vellumtide/encoding/utf8.hpp"

namespace vellumtide::desktop::files {

namespace {

constexpr std::string_view context_name = "Transfers";
constexpr std::size_t max_copied_files = 10;

}  // namespace

std::string what_was_sent(const core::transfer::Transfer& transfer, const reactions::Context& context) {
    const auto items = transfer.names.size();
    if (items == 1) return transfer.names.front();
    const auto count = std::to_string(items);
    return items != transfer.files_total ? context.tr(context_name, "%1 items", {count})
                                         : context.tr(context_name, "%1 files", {count});
}

void ReceivedFileNotices::after_apply(const core::node::NodeEvent& event) {
    const auto* updated = core::node::event_as<core::transfer::TransferUpdated>(event);
    if (updated == nullptr) return;
    const auto& t = updated->transfer;
    if (!t.incoming) return;
    const reactions::Context& c = *m_context;
    if (c.facilities().quiet_transfer && c.facilities().quiet_transfer(t)) return;
    using Kind = core::transfer::TransferState::Kind;
    if (t.state.kind == Kind::Requested) {
        // An offer waits for the user: one notice per offer, raised again in place while it waits.
        const std::string sender = c.name_of(t.peer).value_or(c.tr(context_name, "Nearby device"));
        platform::windows::ToastRequest toast;
        toast.group = "files";
        toast.key = "req:" + t.id;
        toast.title = sender + " wants to send " + what_was_sent(t, c);
        toast.body = c.tr(context_name, "Accept in Vellumtide to save to Downloads/Vellumtide");
        toast.attribution = "LocalSend";
        toast.buttons = {platform::windows::ToastButton{"accept", "Accept"},
                         platform::windows::ToastButton{"decline", "Decline"}};
        c.show(std::move(toast));
        return;
    }
    // A recording the phone sent back is the recordings feature's to announce.
    if (t.recording || t.state.kind != Kind::Done || t.state.saved.empty()) return;
    const std::string sender = c.name_of(t.peer).value_or(c.tr(context_name, "your phone"));
    // A document the phone shared to open here opens at once, when the user wants that; only one file, and only
    // a kind a viewer opens (never a program or a script).
    const auto& first = t.state.saved.front();
    const bool opened = t.open_on_arrival && t.state.saved.size() == 1 && c.settings().open_shared_files &&
                        platform::encoding::utf8::is_valid(first.string()) &&
                        core::handoff::is_openable_document(first.filename().string()) && c.facilities().open_file;
    if (opened) c.facilities().open_file(first);
    // A handful of files is ready to paste; a large batch would only replace the clipboard with a long list.
    if (t.state.saved.size() <= max_copied_files && c.settings().copy_received_files && c.facilities().copy_files)
        c.facilities().copy_files(t.state.saved);
    platform::windows::ToastRequest toast;
    toast.group = "files";
    toast.key = first.string();
    toast.title = what_was_sent(t, c);
    toast.body = opened ? c.tr(context_name, "From %1, opened from Downloads/Vellumtide", {sender})
                        : c.tr(context_name, "From %1, saved in Downloads/Vellumtide", {sender});
    toast.attribution = "Vellumtide";
    toast.buttons = {platform::windows::ToastButton{"open", "Open"},
                     platform::windows::ToastButton{"show", c.tr(context_name, "Show in folder")}};
    c.show(std::move(toast));
}

}  // namespace vellumtide::desktop::files
