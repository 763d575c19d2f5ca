#pragma once
// The node's clipboard history: the sealed store of its data folder behind the feature service that requests,
// stream handlers and the send queue use.

#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/platform/key_protector.hpp"

#include <filesystem>
#include <memory>

namespace vellumtide::core::node {

class Node;

/// Loads the store of `data_dir` and makes it the node's clipboard history service.
void install_clipboard_history(Node& node, const std::filesystem::path& data_dir,
                               std::shared_ptr<const platform::KeyProtector> protector);
/// The node's sealed store; none when the node runs without one.
[[nodiscard]] std::shared_ptr<clipboard::ClipboardHistory> clipboard_store(const Node& node);

}  // namespace vellumtide::core::node
