// OpenCV's vectorised natural logarithm and exponential over spans of
// floats, for the row passes of the film applies. Every value goes through
// the same vector code whatever the span's length or the value's place in
// it, so a value's result never depends on its neighbours or on how an image
// is split into bands. Measured against double precision: the logarithm is
// within 4e-6 absolute up to |ln x| = 88 (a few units in the last place),
// the exponential within 2 units in the last place.
#pragma once

namespace vell {

// ln x of `count` values (`out` may be `in`). Exact enough only for
// positive normal floats; OpenCV answers something finite for 0, negatives,
// subnormals, infinities and NaN, which callers must pick out themselves.
void FastLogs(const float* in, float* out, int count);

// e^x of `count` values (`out` may be `in`). Results below the smallest
// normal float are 0 and NaN gives 0; callers pick out NaN themselves.
void FastExps(const float* in, float* out, int count);

}  // namespace vell
