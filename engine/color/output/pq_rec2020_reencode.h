// PQ-coded (SMPTE ST 2084) Display P3 to PQ-coded Rec. 2020 primaries, the
// BT.2100 PQ signal some HDR export targets need: decode to absolute
// luminance, change primaries, encode again.
#pragma once

namespace cv {
class Mat;
}

namespace vell {

// A new CV_32FC3 image of the same size (R, G, B codes; above 1 read as 1,
// below 0 as 0; a NaN stays NaN in every channel that mixes it). Empty for
// an empty image, another type or more than two dimensions.
cv::Mat ReencodePqP3ToRec2020(const cv::Mat& src);

// The same conversion for one pixel, in place.
void ReencodePqP3ToRec2020Pixel(float* rgb);

}  // namespace vell
