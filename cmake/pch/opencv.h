// Precompiled: standard library plus OpenCV's core and imgproc.
#pragma once
#include "std.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
