// The reason texts of the roll cache store's files, codecs and hashing, one
// list for the folder. Callers and logs compare them as text, so a text never
// changes once it has shipped; add a new one instead. (Hashing writes
// "cancelled"; the cache writers write "cache_write_canceled".)
#pragma once

namespace vell::roll_reason {

// Prefixes of the manifest reader's texts; details follow them.
inline constexpr const char* kOpenManifestFailedPrefix = "open manifest failed: qt_error=";
inline constexpr const char* kManifestParseFailedPrefix = "manifest parse failed: ";
inline constexpr const char* kManifestTooLarge = "manifest larger than 67108864 bytes";

inline constexpr const char* kAnalysisCacheNotFound = "analysis cache not found";
inline constexpr const char* kAnalysisCacheOpenFailed = "analysis cache open failed";
inline constexpr const char* kAnalysisNpyDimensionsExceedLimit = "analysis npy dimensions exceed limit";
inline constexpr const char* kAnalysisNpyDtypeMismatch = "analysis npy dtype mismatch";
inline constexpr const char* kAnalysisNpyFileTooLarge = "analysis npy file too large";
inline constexpr const char* kAnalysisNpyFortranOrderUnsupported = "analysis npy fortran order unsupported";
inline constexpr const char* kAnalysisNpyHeaderEmpty = "analysis npy header empty";
inline constexpr const char* kAnalysisNpyHeaderInvalid = "analysis npy header invalid";
inline constexpr const char* kAnalysisNpyHeaderTooLarge = "analysis npy header too large";
inline constexpr const char* kAnalysisNpyHeaderTruncated = "analysis npy header truncated";
inline constexpr const char* kAnalysisNpyPayloadTooLarge = "analysis npy payload too large";
inline constexpr const char* kAnalysisNpyPayloadTruncated = "analysis npy payload truncated";
inline constexpr const char* kAnalysisNpyShapeInvalid = "analysis npy shape invalid";
inline constexpr const char* kAnalysisNpyShapeMismatch = "analysis npy shape mismatch";
inline constexpr const char* kAnalysisNpyShapeMissing = "analysis npy shape missing";
inline constexpr const char* kAnalysisNpyShapeParseFailed = "analysis npy shape parse failed";
inline constexpr const char* kCacheImageDimensionsExceedLimit = "cache image dimensions exceed limit";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kEmptyThumbnailFilename = "empty thumbnail filename";
inline constexpr const char* kEncodeThumbnailPNGFailed = "encode thumbnail PNG failed";
inline constexpr const char* kEncodedCacheImageExceedsSizeLimit = "encoded cache image exceeds size limit";
inline constexpr const char* kImencodeFailedForOrigThumb = "imencode failed for orig thumb";
inline constexpr const char* kInsufficientStorageForLinearArtifact = "insufficient storage for linear artifact";
inline constexpr const char* kInvalidAnalysisFilename = "invalid analysis filename";
inline constexpr const char* kInvalidAnalysisMat = "invalid analysis mat";
inline constexpr const char* kInvalidBGR8Mat = "invalid BGR8 mat";
inline constexpr const char* kInvalidBgr8MatForOrigThumb = "invalid bgr8 mat for orig thumb";
inline constexpr const char* kInvalidCacheImageWrite = "invalid cache image write";
inline constexpr const char* kInvalidLinearArtifactBand = "invalid linear artifact band";
inline constexpr const char* kInvalidLinearArtifactDimensions = "invalid linear artifact dimensions";
inline constexpr const char* kInvalidRGB8Mat = "invalid RGB8 mat";
inline constexpr const char* kInvalidRGB8Thumbnail = "invalid RGB8 thumbnail";
inline constexpr const char* kInvalidThumbnailFilename = "invalid thumbnail filename";
inline constexpr const char* kLoadOrigThumbPNGFailed = "load orig thumb PNG failed";
inline constexpr const char* kLoadThumbnailPNGFailed = "load thumbnail PNG failed";
inline constexpr const char* kNpyDimensionsExceedLimit = "npy dimensions exceed limit";
inline constexpr const char* kNpyExtentDoesNotMatchRequestedArtifact = "npy extent does not match requested artifact";
inline constexpr const char* kNpyFileTooLarge = "npy file too large";
inline constexpr const char* kNpyHeaderEmpty = "npy header empty";
inline constexpr const char* kNpyHeaderInvalid = "npy header invalid";
inline constexpr const char* kNpyHeaderTooLarge = "npy header too large";
inline constexpr const char* kNpyHeaderTruncated = "npy header truncated";
inline constexpr const char* kNpyPayloadTooLarge = "npy payload too large";
inline constexpr const char* kNpyPayloadTruncated = "npy payload truncated";
inline constexpr const char* kNpyPixelAdmissionUnavailable = "npy pixel admission unavailable";
inline constexpr const char* kNullAnalysisOutput = "null analysis output";
inline constexpr const char* kNullEncodedOriginalOutput = "null encoded Original output";
inline constexpr const char* kNullOrigThumbOutput = "null orig thumb output";
inline constexpr const char* kNullOutput = "null output";
inline constexpr const char* kNullSHA256Output = "null SHA-256 output";
inline constexpr const char* kNullThumbnailOutput = "null thumbnail output";
inline constexpr const char* kOpenFailed = "open failed";
inline constexpr const char* kOrigThumbPNGUnexpectedType = "orig thumb PNG unexpected type";
inline constexpr const char* kPNGDecodeAdmissionUnavailable = "PNG decode admission unavailable";
inline constexpr const char* kPNGEncodeFailed = "PNG encode failed";
inline constexpr const char* kPNGExtentDoesNotMatchRequestedArtifact = "PNG extent does not match requested artifact";
inline constexpr const char* kPNGLoadFailed = "PNG load failed";
inline constexpr const char* kReadSourceForSHA256Failed = "read source for SHA-256 failed";
inline constexpr const char* kSHA256ProviderFailed = "SHA-256 provider failed";

}  // namespace vell::roll_reason
