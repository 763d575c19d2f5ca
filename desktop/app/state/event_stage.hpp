#pragma once
// The desktop's reaction stages, as a feature that reacts to the node's events declares one: the core host runs
// them (core_host/core_host.hpp), and a stage needs nothing else of it.

#include "vellumtide/core/node/events.hpp"

namespace vellumtide::desktop::core_host {

/// A reaction stage of the desktop: sees every event before and after it was applied to the state, on the
/// main task, one event at a time. A stage never waits: slow work goes to a spawned task or a thread.
class EventStage {
public:
    virtual ~EventStage() = default;
    virtual void before_apply(const core::node::NodeEvent&) {}
    virtual void after_apply(const core::node::NodeEvent&) {}
    /// The host fell behind and lost events; it rebuilt what it keeps. A stage that follows events of its own
    /// reads back from the node what the lost ones said.
    virtual void resynced() {}
};

}  // namespace vellumtide::desktop::core_host
