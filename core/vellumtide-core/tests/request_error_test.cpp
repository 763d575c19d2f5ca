#include "vellumtide/core/request_error.hpp"

#include <gtest/gtest.h>

namespace vellumtide::core {
namespace {

struct DisplayCase {
    const char* name;
    RequestError error;
    const char* text;
};

class RequestErrorDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(RequestErrorDisplay, ShowsFixedText) { EXPECT_EQ(GetParam().error.message(), GetParam().text); }

const DisplayCase display_cases[] = {
    {"NotPaired", RequestError::not_paired(), "device is not paired"},
    {"Offline", RequestError::offline(), "device is offline"},
    {"Denied", RequestError::denied(), "the operation was denied"},
    {"Declined", RequestError::declined(), "declined on this device"},
    {"TimedOut", RequestError::timed_out(), "the operation timed out"},
    {"TooOldLocal", RequestError::version_too_old(Side::Local), "the Local app is too old for this connection"},
    {"TooOldRemote", RequestError::version_too_old(Side::Remote), "the Remote app is too old for this connection"},
    {"Unsupported", RequestError::unsupported(), "not supported by the other device"},
    {"Gone", RequestError::gone(), "it no longer exists"},
    {"TooLarge", RequestError::too_large(), "too large to send"},
    {"Other", RequestError::other("as it is"), "as it is"},
    {"NoPairing", RequestError::no_pairing(), "no pairing in progress"},
    {"InvalidLink", RequestError::invalid_link(protocol::PairingLinkError::missing("id")),
     "invalid pairing link: pairing link is missing id"},
    {"Protocol", RequestError::protocol("E42: x"), "protocol error: E42: x"},
    {"Network", RequestError::network("reset"), "network error: reset"},
    {"Storage", RequestError::storage("disk I/O error"), "storage error: disk I/O error"},
    {"Io", RequestError::io("No such file"), "i/o error: No such file"},
    {"Internal", RequestError::internal("store lock poisoned"), "internal error: store lock poisoned"},
};

INSTANTIATE_TEST_SUITE_P(AllKinds, RequestErrorDisplay, testing::ValuesIn(display_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vellumtide::core
