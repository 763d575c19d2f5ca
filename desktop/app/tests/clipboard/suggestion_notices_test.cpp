// The notice of a phone's clip and the suggestion it offers, and the kinds the node's classifications give.

#include "clipboard/suggestion_notices.hpp"
#include "core_host/core_host.hpp"

#include "../reactions_rig.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace vellumtide::desktop::reactions {
namespace {

namespace ev = core::node::event;
using clipboard::suggestion_kind;

class ClipboardSuggestionsTest : public ReactionsTest {};

TEST_F(ClipboardSuggestionsTest, ClipboardSuggestionFromTheSamePhoneOffersItsActionAnotherPhoneGetsThePlainNotice) {
    // Kind 1 is the street address, so the button says Maps although the text is a link: the label
    // follows the kind, not the text.
    suggestion = ClipSuggestion{phone, "https://example.org", 1};
    send(ev::ClipboardReceived{phone});
    EXPECT_EQ(notices.back(), "Copied from Aster. [Open in Maps]");
    ASSERT_EQ(toasts.shown().size(), 1u);
    const auto toast = toasts.shown()[0];
    EXPECT_EQ(toast.group, "clipboard");
    EXPECT_EQ(toast.key, "clip_suggestion");
    EXPECT_EQ(toast.title, "Copied from Aster");
    ASSERT_EQ(toast.buttons.size(), 1u);
    EXPECT_EQ(toast.buttons[0].id, "clip_action");
    EXPECT_EQ(m_stages.clipboard->pending_suggestion(), suggestion);

    // The suggestion is still set but names the first phone, so this clip gets the plain notice.
    // It also clears the pending suggestion, so a later click cannot act on the earlier clip, and
    // the sent count stays at 1 because no second toast goes out.
    send(ev::ClipboardReceived{other});
    EXPECT_EQ(notices.back(), "Copied from your phone.");
    EXPECT_EQ(m_stages.clipboard->pending_suggestion(), std::nullopt);
    EXPECT_EQ(toasts.sent().size(), 1u);
}

// Names match whole and by case: "email" gives 4, while "Email" and "email " with a trailing space
// give none.
TEST(ClipSuggestionKind, TheClassificationsNamesGiveTheirKindsAnythingElseNone) {
    const std::pair<std::string_view, std::optional<std::uint8_t>> cases[] = {
        {"web_link", 0}, {"street_address", 1}, {"phone_number", 2}, {"tracking_number", 3}, {"email", 4},
        {"text", std::nullopt}, {"", std::nullopt}, {"Email", std::nullopt}, {"email ", std::nullopt}};
    for (const auto& [name, kind] : cases) EXPECT_EQ(suggestion_kind(name), kind) << name;
}

}  // namespace
}  // namespace vellumtide::desktop::reactions
