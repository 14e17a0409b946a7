// Precompiled: GoogleTest and the standard library for test executables.
#pragma once
#include "std.h"
#include <gtest/gtest.h>
