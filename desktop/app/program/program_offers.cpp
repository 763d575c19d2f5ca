#include "program/program_offers.hpp"

namespace vellumtide::desktop::shell {

const offers::Registry& program_registry() {
    static const offers::Registry registry(program::offered_features());
    return registry;
}

}  // namespace vellumtide::desktop::shell
