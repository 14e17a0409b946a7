#include "engine/compute/density_llf_entry.h"

#include <opencv2/core.hpp>

#include "engine/film/density/density_llf.h"

namespace vell {

DensityLlfRoad CheckDensityLlfRequest(const cv::Mat& transmittance, const DensityLlfRequest* llf, cv::Mat* llfField) {
  if (llfField != nullptr) llfField->release();
  if (llf == nullptr) return DensityLlfRoad::kRefused;
  const cv::Mat& field = llf->field;
  if (!field.empty()) {
    if (field.type() != CV_32FC1 || field.dims != 2 || field.rows != transmittance.rows ||
        field.cols != transmittance.cols || !cv::checkRange(field)) {
      return DensityLlfRoad::kRefused;
    }
  }
  if (transmittance.empty() || transmittance.type() != CV_32FC3 || transmittance.dims != 2) {
    return DensityLlfRoad::kRefused;
  }
  if (!IsValidDensityLlfParams(llf->params)) return DensityLlfRoad::kRefused;
  if (llf->params.shadowStrength == 0.0f && llf->params.highlightStrength == 0.0f && field.empty()) {
    if (llfField != nullptr) *llfField = cv::Mat::zeros(transmittance.size(), CV_32FC1);
    return DensityLlfRoad::kPlain;
  }
  return DensityLlfRoad::kFiltered;
}

bool AdmitsSpectralDensityLlf(const DensityLlfRequest* llf, bool hasSpectralTable, cv::Mat* llfField) {
  if (llfField != nullptr) llfField->release();
  const bool unfiltered = llf != nullptr && llf->params.shadowStrength == 0.0f &&
                          llf->params.highlightStrength == 0.0f && llf->field.empty();
  return hasSpectralTable && unfiltered;
}

}  // namespace vell
