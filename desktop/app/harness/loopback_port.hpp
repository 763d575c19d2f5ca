#pragma once
// Loopback ports for the tests' servers and the programs they start.

#include "vellumtide/test_support/ports.hpp"

namespace vellumtide::desktop::test {

using vellumtide::test_support::free_port;
using vellumtide::test_support::LoopbackPort;

}  // namespace vellumtide::desktop::test
