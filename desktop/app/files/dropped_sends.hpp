#pragma once
// The in-app notice of queued sends the node dropped because their phone was unpaired.

#include "core_host/reactions.hpp"

#include <memory>

namespace vellumtide::desktop::files {

/// The notice for queued sends dropped with an unpaired phone, before the event is applied.
class DroppedSendsNotice final : public core_host::EventStage {
public:
    explicit DroppedSendsNotice(std::shared_ptr<const reactions::Context> context) : m_context(std::move(context)) {}
    void before_apply(const core::node::NodeEvent& event) override;

private:
    std::shared_ptr<const reactions::Context> m_context;
};

}  // namespace vellumtide::desktop::files
