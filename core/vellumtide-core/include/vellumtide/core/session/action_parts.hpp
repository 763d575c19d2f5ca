#pragma once
// What this device does for its peers' requests, one interface per feature, each declared in the feature's own
// folder. The embedder hands the parts over at assembly (or later, a feature made after the node starts, and
// takes it back before that feature goes); a feature asks for its own part alone. A part never handed over keeps
// its interface's refusals, so a peer is never told "ok" for something that did not happen.

#include <concepts>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vellumtide::core::session {

/// The parts, keyed by their interface; safe to use from any thread.
class ActionParts {
public:
    /// Hands `part` over as this device's `Part`, in place of any before it; none takes it back.
    template <class Part>
    void set(std::shared_ptr<Part> part) {
        std::lock_guard lock(m_mutex);
        if (part) {
            m_parts[typeid(Part)] = std::move(part);
        } else {
            m_parts.erase(typeid(Part));
        }
    }
    /// Hands one object over as each of `Parts` (an object with several of them).
    template <class... Parts, class Object>
    void set_as(const std::shared_ptr<Object>& object) {
        (set<Parts>(object), ...);
    }
    /// The `Part` handed over; none when there is none.
    template <class Part>
    [[nodiscard]] std::shared_ptr<Part> find() const {
        std::lock_guard lock(m_mutex);
        const auto found = m_parts.find(typeid(Part));
        return found == m_parts.end() ? nullptr : std::static_pointer_cast<Part>(found->second);
    }
    /// The `Part` handed over; without one, the interface's own, which refuses everything.
    template <class Part>
        requires std::default_initializable<Part>
    [[nodiscard]] std::shared_ptr<Part> get() const {
        if (auto part = find<Part>()) return part;
        static const auto refusing = std::make_shared<Part>();
        return refusing;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_parts;
};

/// Parts holding `object` as each of `Parts`: one object that does the work of several features (a test's fake
/// phone, a scripted device).
template <class... Parts, class Object>
[[nodiscard]] std::shared_ptr<ActionParts> parts_of(const std::shared_ptr<Object>& object) {
    auto parts = std::make_shared<ActionParts>();
    parts->set_as<Parts...>(object);
    return parts;
}

}  // namespace vellumtide::core::session
