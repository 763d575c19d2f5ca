#pragma once
// One request from a node of a test to a peer it has a session with, and the answer as a line a test compares:
// the serving tests' table of bodies against what the serving side says.

#include "vellumtide/protocol/cbor.hpp"
#include "vellumtide/protocol/message.hpp"
#include "vellumtide/runtime/runtime.hpp"
#include "vellumtide/test_support/test_node.hpp"

#include "messages/cbor_diag.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vellumtide::core::requests::testing_support {

/// A request body written by the test; none: no body.
using RequestBody = std::optional<std::function<void(protocol::cbor::Writer&)>>;

/// `to`'s answer to `from`'s request of `type` with `body`, as "type diag" ("error {...}" for a refusal), "no
/// session" or "failed: why".
inline std::string ask_answer(platform::runtime::Runtime& runtime, test_support::TestNode& from,
                              const protocol::DeviceId& to, std::string type, const RequestBody& body,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto session = from.node().session(to);
    if (!session) return "no session";
    protocol::Message request{std::move(type)};
    if (body) {
        protocol::cbor::Writer w;
        (*body)(w);
        request.b = w.take();
    }
    auto reply = runtime.block_on(session->request(std::move(request), limit));
    if (!reply) return "failed: " + reply.error().message();
    return reply->t + " " + (reply->b ? protocol::test::diag(*reply->b) : "none");
}

}  // namespace vellumtide::core::requests::testing_support
