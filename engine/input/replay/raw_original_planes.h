// Keeping the two planes of a RAW original record consistent after a
// decode: the camera plane (the developed image's replay point) and the
// reduced plane (the half-size image kept for previews).
#pragma once

namespace vell {

struct RawOriginalCapture;
struct InputDecodeReport;

// For a Bayer capture: code 1 empties the reduced plane and clears
// reducedFollowsCamera; otherwise, when reducedFollowsCamera is set and the
// camera plane exists, the reduced plane becomes the camera plane (shared)
// and the report notes the copy and the half-size flag. Null capture: nothing.
void ReconcileRawOriginalPlanes(RawOriginalCapture* capture, int cameraColorSpace, bool halfSize,
                                InputDecodeReport* report);

// Separate camera and reduced planes of equal size, type and bytes become
// one shared buffer.
void ShareIdenticalRawOriginalPlanes(RawOriginalCapture* capture);

}  // namespace vell
