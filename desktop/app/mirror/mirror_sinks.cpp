/*
 * Adapts the Mirror to the MirrorSinks interface that session code looks up in its action parts.
 * Each request for a sink is passed on to the Mirror, or answered with null once it is gone.
 */
#include "mirror/mirror_sinks.hpp"

#include "mirror/mirror.hpp"

#include "vellumtide/core/mirror/sinks.hpp"

#include <utility>

namespace vellumtide::desktop::mirror {

namespace {

class WindowSinks final : public core::mirror::MirrorSinks {
public:
    explicit WindowSinks(std::weak_ptr<Mirror> mirror) : m_mirror(std::move(mirror)) {}
    std::shared_ptr<core::session::MirrorSink> mirror_sink(const protocol::DeviceId& peer,
                                                           std::uint32_t session) override {
        // The locked pointer keeps the Mirror alive until sink() has returned.
        if (const auto mirror = m_mirror.lock()) return mirror->sink(peer, session);
        return nullptr;
    }

private:
    std::weak_ptr<Mirror> m_mirror;
};

}  // namespace

void hand_over(std::weak_ptr<Mirror> mirror, core::session::ActionParts& parts) {
    parts.set<core::mirror::MirrorSinks>(std::make_shared<WindowSinks>(std::move(mirror)));
}

}  // namespace vellumtide::desktop::mirror
