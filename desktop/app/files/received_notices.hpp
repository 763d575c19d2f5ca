#pragma once
// The desktop notification of files a phone or a nearby device sent to this PC, once they are saved. It is a
// toast of the "files" group keyed by the first saved path, so its Open and Show in folder buttons act on that
// file, and only on a file this program saved (the toast module checks the key against the finished transfers).

#include "core_host/reactions.hpp"

#include "vellumtide/core/transfer/job.hpp"

#include <memory>
#include <string>

namespace vellumtide::desktop::files {

/// What the notification names: the first item's name for a single item, else "%1 items" (files in folders)
/// or "%1 files".
[[nodiscard]] std::string what_was_sent(const core::transfer::Transfer& transfer, const reactions::Context& context);

class ReceivedFileNotices final : public core_host::EventStage {
public:
    explicit ReceivedFileNotices(std::shared_ptr<const reactions::Context> context) : m_context(std::move(context)) {}
    void after_apply(const core::node::NodeEvent& event) override;

private:
    std::shared_ptr<const reactions::Context> m_context;
};

}  // namespace vellumtide::desktop::files
