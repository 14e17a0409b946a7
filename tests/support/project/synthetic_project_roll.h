// A synthetic roll of the size real projects reach: every frame with a
// committed source, an accepted automatic gate, an adjustment with 12-point
// curves, 16 perforation samples and 8 healing strokes. Deterministic, so
// tests and benchmarks see the same document every run.
#pragma once

#include <cstdio>
#include <string>

#include "project/document/project_document.h"

namespace vell::testing {

inline AdjustCurve TwelvePointCurve(float bend) {
  AdjustCurve curve;
  for (int i = 0; i < 12; ++i) {
    const float x = static_cast<float>(i) / 11.0f;
    curve.push_back({x, x + bend * x * (1.0f - x)});
  }
  return curve;
}

inline ProjectFrame SyntheticRollFrame(int index) {
  ProjectFrame frame;
  char hex[65];
  std::snprintf(hex, sizeof hex, "%064x", index + 1);
  frame.path = "/rolls/roll-0042/frame-" + std::to_string(index) + ".dng";
  frame.sha256 = hex;
  frame.fileIdentity = "803:" + std::to_string(1000 + index);
  frame.size = 48000000u + static_cast<std::uint64_t>(index);
  frame.mtimeNs = 1700000000000000000LL + index;
  frame.autoGate.valid = true;
  frame.autoGate.top = 3.5f;
  frame.autoGate.bottom = 4.25f;
  frame.autoGate.left = 2.0f;
  frame.autoGate.right = 2.75f;
  frame.autoGate.rotation = 0.5f;
  frame.autoGate.confidence = 0.93f;
  frame.autoGate.evidence = "edges";
  frame.autoGate.sourceSha256 = hex;
  frame.autoGate.algorithmVersion = 19;
  frame.adjust.contrast = 0.25f;
  frame.adjust.saturation = -0.125f;
  frame.adjust.curve = TwelvePointCurve(0.2f);
  frame.adjust.curveR = TwelvePointCurve(0.1f);
  frame.adjust.curveG = TwelvePointCurve(-0.1f);
  frame.adjust.curveB = TwelvePointCurve(0.05f);
  frame.perforation.illuminate = true;
  frame.perforation.mode = kPerforationModeSampled;
  for (int i = 0; i < 16; ++i) {
    frame.perforation.samples.push_back({0.02f + 0.06f * static_cast<float>(i), 0.05f, 0.01f});
  }
  for (int s = 0; s < 8; ++s) {
    HealingStroke stroke;
    stroke.radius = 6.0f + static_cast<float>(s);
    for (int p = 0; p < 6; ++p) {
      stroke.points.push_back({100.0f + 40.0f * static_cast<float>(s) + 3.0f * static_cast<float>(p),
                               200.0f + 2.0f * static_cast<float>(p)});
    }
    frame.healingStrokes.push_back(stroke);
  }
  frame.selected = index % 3 == 0;
  return frame;
}

inline ProjectDocument SyntheticRoll(int frameCount) {
  ProjectDocument document;
  document.name = "Roll 42";
  for (int i = 0; i < frameCount; ++i) document.frames.push_back(SyntheticRollFrame(i));
  return document;
}

}  // namespace vell::testing
