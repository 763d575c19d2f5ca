#include "vellumtide/core/node/events.hpp"

namespace vellumtide::core::node {

std::string_view to_string(PathKind kind) {
    switch (kind) {
    case PathKind::Lan:
        return "lan";
    case PathKind::Usb:
        return "usb";
    case PathKind::Relay:
        return "relay";
    }
    return "unknown";
}

std::uint8_t tag_of(const NodeEvent& event) {
    return std::visit(
        [](const auto& kind) -> std::uint8_t {
            using Kind = std::remove_cvref_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, event::FeatureEvent>) {
                return kind.kind_tag();
            } else {
                return Kind::tag;
            }
        },
        event);
}

}  // namespace vellumtide::core::node
