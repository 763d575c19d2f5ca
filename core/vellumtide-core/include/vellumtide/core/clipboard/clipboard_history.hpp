#pragma once
// The node's clipboard history: the sealed store of its data folder, loaded into the node's clipboard service
// (clipboard/service.hpp) and given to the requests, stream handlers and the send queue.

#include "vellumtide/core/clipboard/history.hpp"
#include "vellumtide/core/requests/records.hpp"
#include "vellumtide/platform/key_protector.hpp"

#include <filesystem>
#include <memory>

namespace vellumtide::core::node {
class Node;
}  // namespace vellumtide::core::node

namespace vellumtide::core::clipboard {

class ClipboardService;  // clipboard/service.hpp

/// Loads the store of `data_dir` into `clipboard`, the node's clipboard service (`NodeServices::clipboard`), and
/// makes it the requests' history in the services slot of `records`, the ones the node was made with.
void install_clipboard_history(const std::shared_ptr<node::Node>& node, const requests::FeatureRecords& records,
                               ClipboardService& clipboard, const std::filesystem::path& data_dir,
                               std::shared_ptr<const platform::KeyProtector> protector);

}  // namespace vellumtide::core::clipboard
