#include "vellumtide/addressing/dns.hpp"
