#include "vellumtide/core/session/run.hpp"
