/*
 * Turns runtime errors into text: a readable phrase from message, and the bare enumerator name for
 * a Kind. Streaming an error goes through message, so both give the same wording.
 */
#include "vellumtide/runtime/runtime_error.hpp"

namespace vellumtide::platform::runtime {

std::string RuntimeError::message() const {
    // There is no default case, so compilers can warn when a new Kind is not handled here.
    switch (m_kind) {
    case Kind::Closed:
        return "channel closed";
    case Kind::Cancelled:
        return "operation cancelled";
    case Kind::TimedOut:
        return "the operation timed out";
    case Kind::Full:
        return "channel full";
    case Kind::Empty:
        return "channel empty";
    case Kind::Lagged:
        // With m_missed at 7 this reads "receiver fell behind by 7 items".
        return "receiver fell behind by " + std::to_string(m_missed) + " items";
    case Kind::ThreadStart:
        return "can't start a runtime thread: " + m_detail;
    }
    // Reached only by a value that no case names, such as one cast from an integer.
    return "unknown runtime error";
}

std::ostream& operator<<(std::ostream& out, const RuntimeError& error) { return out << error.message(); }

std::ostream& operator<<(std::ostream& out, RuntimeError::Kind kind) {
    switch (kind) {
    case RuntimeError::Kind::Closed:
        return out << "Closed";
    case RuntimeError::Kind::Cancelled:
        return out << "Cancelled";
    case RuntimeError::Kind::TimedOut:
        return out << "TimedOut";
    case RuntimeError::Kind::Full:
        return out << "Full";
    case RuntimeError::Kind::Empty:
        return out << "Empty";
    case RuntimeError::Kind::Lagged:
        return out << "Lagged";
    case RuntimeError::Kind::ThreadStart:
        return out << "ThreadStart";
    }
    return out << "Unknown";
}

}  // namespace vellumtide::platform::runtime
