// Compiles TestHeaders.h once per build for every test program to reuse.
#include "support/TestHeaders.h"
