#pragma once
// The core's names for the platform's sealing interface. The store keeps one to seal private queued sends;
// the real one is made at node start.

#include "vellumtide/platform/key_protector.hpp"

namespace vellumtide::core {

using ProtectError = platform::ProtectError;
using KeyProtector = platform::KeyProtector;

}  // namespace vellumtide::core
