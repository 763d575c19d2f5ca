#pragma once
// The place the program's features are collected for the shells: one `offers()` per feature this build has,
// in `shell::program_registry()` (program_offers.cpp), as each feature's folder lists it in its CMakeLists.txt
// (`vellumtide_desktop_offers(<library> OFFERS <header> <function>)`, gathered into "offered_features.hpp"). A
// feature that lists none has no registration, and the shells show what it would offer unavailable.

#include "offered_features.hpp"
#include "offers/registry.hpp"
#include "shell/program_registry.hpp"
