#include "vellumtide/runtime/first_of.hpp"

namespace vellumtide::platform::runtime::detail {

std::size_t random_index(std::size_t size) {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(generator);
}

}  // namespace vellumtide::platform::runtime::detail
