// Per-pixel steps run together over chunks of rows: every step runs on one
// chunk while it sits in the cache, chunk after chunk, the chunks spread over
// the program's row bands. The image is read and written once instead of once
// per step, and each pixel gets the same result as running the steps one
// after another over the whole image.
#pragma once

#include <functional>
#include <vector>

namespace cv {
class Mat;
}

namespace vell {

// One step on `rows`, the image's rows firstRow.. (a header into the image).
// A step must compute each pixel from that pixel alone (or from state built
// before the pass) and may run on several chunks at once.
using RowPassStep = std::function<void(cv::Mat& rows, int firstRow)>;

// Runs the steps in order on each chunk of the image. An exception thrown by
// a step leaves the call once every band has stopped.
void RunFusedRowPass(cv::Mat& image, const std::vector<RowPassStep>& steps);

}  // namespace vell
