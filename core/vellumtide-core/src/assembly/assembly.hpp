#pragma once
// The assembly: it makes the features and wires them to the node, which knows them only as the records and
// tables it keeps. Nothing below it includes this.

#include <memory>

namespace vellumtide::core::node {

class Node;
struct SessionHandlers;  // session_handlers.hpp

/// The sessions' feature handlers (session_features.cpp), over the records the node keeps.
[[nodiscard]] std::unique_ptr<SessionHandlers> make_session_handlers(Node& node);

/// Adds what the features forget of an unpaired phone and of an ended session, and the blocks of their message
/// families, to the node's lists (feature_blocks.cpp); once, as the node is made, after its handlers.
void add_feature_blocks(Node& node);

/// Adds each feature's consumer of the extra streams a phone opens to the node's table of stream routes
/// (stream_routes.cpp); once, as the node is made.
void add_stream_routes(Node& node);

/// Adds the push of what changed here while a phone was away to the node's admission list (catch_up.cpp); once,
/// as the node is made.
void add_catch_up(Node& node);

}  // namespace vellumtide::core::node
