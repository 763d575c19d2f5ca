#pragma once
// The notice of a clip received from a phone, with the node's suggestion for it (open a link, show an address,
// call a number, track a parcel, write an e-mail) as its action when the suggestion is of that phone's clip.

#include "core_host/reactions.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace vellumtide::core::clipboard {
class ClipboardService;  // clipboard/service.hpp
}  // namespace vellumtide::core::clipboard

namespace vellumtide::desktop::clipboard {

/// "Open", "Open in Maps", "Call", "Track" or "Email"; "Open" for an unknown kind.
[[nodiscard]] std::string_view suggestion_label(std::uint8_t kind);

/// The kind of a clipboard classification as the node's record names it ("web_link", "street_address",
/// "phone_number", "tracking_number", "email"); none for any other text.
[[nodiscard]] std::optional<std::uint8_t> suggestion_kind(std::string_view classification);
/// The suggestion the node's clipboard service's record of the last received clipboard text makes; none while it
/// has no record or the text was not classified as one of the suggestion kinds.
[[nodiscard]] std::optional<reactions::ClipSuggestion> node_clip_suggestion(
    const core::clipboard::ClipboardService& clipboard);

/// The notice of a phone's clipboard, with the node's suggestion as its action when it came from that phone.
class ClipboardSuggestions final : public core_host::EventStage {
public:
    explicit ClipboardSuggestions(std::shared_ptr<const reactions::Context> context) : m_context(std::move(context)) {}
    void after_apply(const core::node::NodeEvent& event) override;
    /// The suggestion the last matching clipboard event left for the notice's action; none after another.
    [[nodiscard]] std::optional<reactions::ClipSuggestion> pending_suggestion() const;
    /// Drops the pending suggestion (suggestions were switched off).
    void clear_pending();

private:
    std::shared_ptr<const reactions::Context> m_context;
    mutable std::mutex m_mutex;
    std::optional<reactions::ClipSuggestion> m_suggestion;
};

}  // namespace vellumtide::desktop::clipboard
