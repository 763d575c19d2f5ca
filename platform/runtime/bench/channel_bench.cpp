#include "vellumtide/runtime/runtime.hpp"
int main(){}
