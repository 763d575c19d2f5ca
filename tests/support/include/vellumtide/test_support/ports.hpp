#pragma once
// Where the tests pick ports of their own.

#include <fstream>

namespace vellumtide::test_support {

/// The first port of the range the system hands out for sockets bound to port 0 and for outgoing connections. A
/// port a test picks below it can clash only with another test's own pick, never with a socket the system placed.
inline int first_handed_out_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    range >> low;
    return low;
}

}  // namespace vellumtide::test_support
