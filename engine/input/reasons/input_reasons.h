// The reason texts the input layer writes into its reports, results and
// errors: one list for the whole layer. Stored records, the caches and the
// callers compare them as text, so a text never changes once it has
// shipped; add a new one instead. (This layer writes "canceled"; the
// foundation and the layers above it write "cancelled".)
#pragma once

namespace vell::input_reason {

// The layer's own top folder.
inline constexpr const char* kAreaPlanFailed = "area_plan_failed";
inline constexpr const char* kBlackWhiteNotRowBounded = "black_white_not_row_bounded";
inline constexpr const char* kFlatFieldContextNodeUnavailable = "flat_field_context_node_unavailable";
inline constexpr const char* kHorizontalAreaSizeMismatch = "horizontal_area_size_mismatch";
inline constexpr const char* kInputIsDirectory = "input_is_directory";
inline constexpr const char* kInputLinkLoop = "input_link_loop";
inline constexpr const char* kInputMissing = "input_missing";
inline constexpr const char* kInputNotRegularFile = "input_not_regular_file";
inline constexpr const char* kInputUnreadable = "input_unreadable";
inline constexpr const char* kInvalidTargetEdge = "invalid_target_edge";
inline constexpr const char* kNormalizationMaxInvalid = "normalization_max_invalid";
inline constexpr const char* kPostCcmMinFloorNotRowBounded = "post_ccm_min_floor_not_row_bounded";
inline constexpr const char* kRegularImageDecodeFailed = "regular_image_decode_failed";
inline constexpr const char* kSourceUnavailable = "source_unavailable";
inline constexpr const char* kTechnicalMonoChannelLayoutUnsupported = "technical_mono_channel_layout_unsupported";
inline constexpr const char* kTechnicalMonoNativePlaneUnsupported = "technical_mono_native_plane_unsupported";
inline constexpr const char* kTechnicalMonoOrientationUnsupported = "technical_mono_orientation_unsupported";
inline constexpr const char* kTechnicalMonoUnpackFailed = "technical_mono_unpack_failed";
inline constexpr const char* kTrichromeFlatFieldUnsupported = "trichrome_flat_field_unsupported";
inline constexpr const char* kTrichromeNotRawRowBounded = "trichrome_not_raw_row_bounded";
inline constexpr const char* kTrichromeTiffDecodeFailed = "trichrome_tiff_decode_failed";

// Written in several folders.
inline constexpr const char* kAllocationFailed = "allocation_failed";
inline constexpr const char* kApertureMismatch = "aperture_mismatch";
inline constexpr const char* kCanceled = "canceled";
inline constexpr const char* kDngColorMatrixInvalid = "dng_color_matrix_invalid";
inline constexpr const char* kEmptySourceBuffer = "empty_source_buffer";
inline constexpr const char* kFlatFieldApplyFailedPrefix = "flat_field_apply_failed:";
inline constexpr const char* kFlatFieldIncompatiblePrefix = "flat_field_incompatible:";
inline constexpr const char* kFlatFieldUnresolved = "flat_field_unresolved";
inline constexpr const char* kInputIccCameraMismatch = "input_icc_camera_mismatch";
inline constexpr const char* kInputIccMetadataWbUnavailable = "input_icc_metadata_wb_unavailable";
inline constexpr const char* kInputIccRawWbAlreadyApplied = "input_icc_raw_wb_already_applied";
inline constexpr const char* kIsoMismatch = "iso_mismatch";
inline constexpr const char* kLensGeometryRequiresCompleteSource = "lens_geometry_requires_complete_source";
inline constexpr const char* kOpenFailed = "open_failed";
inline constexpr const char* kPhotoWorkingSourceDomainMismatch = "photo_working_source_domain_mismatch";
inline constexpr const char* kRawOpenFailed = "raw_open_failed";
inline constexpr const char* kRawPhotoCameraMatrixUnavailable = "raw_photo_camera_matrix_unavailable";
inline constexpr const char* kRawPhotoMetadataWbUnavailable = "raw_photo_metadata_wb_unavailable";
inline constexpr const char* kRawPhotoWorkingMatrixUnavailable = "raw_photo_working_matrix_unavailable";
inline constexpr const char* kRegularIccMetadataFailed = "regular_icc_metadata_failed";
inline constexpr const char* kRowDecodeFailed = "row_decode_failed";
inline constexpr const char* kSpectralNativeSourceDomainMismatch = "spectral_native_source_domain_mismatch";
inline constexpr const char* kSpectralNativeWbAlreadyApplied = "spectral_native_wb_already_applied";
inline constexpr const char* kSpectralSourceIdentityChanged = "spectral_source_identity_changed";
inline constexpr const char* kTiffRegionBounds = "tiff_region_bounds";

// identity/
inline constexpr const char* kActiveAreaOriginMismatch = "active_area_origin_mismatch";
inline constexpr const char* kAssetInvalid = "asset_invalid";
inline constexpr const char* kCameraMakeMismatch = "camera_make_mismatch";
inline constexpr const char* kCameraModelMismatch = "camera_model_mismatch";
inline constexpr const char* kCaptureTimeDistance = "capture_time_distance";
inline constexpr const char* kExposureMismatch = "exposure_mismatch";
inline constexpr const char* kFocalLengthMismatch = "focal_length_mismatch";
inline constexpr const char* kLensMismatch = "lens_mismatch";
inline constexpr const char* kPrimaryInputIdentityMismatch = "primary_input_identity_mismatch";
inline constexpr const char* kPrimaryInputIdentityMissing = "primary_input_identity_missing";
inline constexpr const char* kRawPipelineFamilyMismatch = "raw_pipeline_family_mismatch";
inline constexpr const char* kTargetGeometryUnavailable = "target_geometry_unavailable";
inline constexpr const char* kTargetMetadataUnavailable = "target_metadata_unavailable";
inline constexpr const char* kUnsupportedAssetSensorFamily = "unsupported_asset_sensor_family";
inline constexpr const char* kUnsupportedTargetSensorFamily = "unsupported_target_sensor_family";
inline constexpr const char* kVisibleGeometryMismatch = "visible_geometry_mismatch";

// raw/
inline constexpr const char* kCameraMismatch = "camera_mismatch";
inline constexpr const char* kDngActiveAreaInvalid = "dng_active_area_invalid";
inline constexpr const char* kDngBitDepthUnqualified = "dng_bit_depth_unqualified";
inline constexpr const char* kDngBlackWhiteLevelsInvalid = "dng_black_white_levels_invalid";
inline constexpr const char* kDngBlockTableInvalid = "dng_block_table_invalid";
inline constexpr const char* kDngChannelLayoutUnqualified = "dng_channel_layout_unqualified";
inline constexpr const char* kDngDataTruncated = "dng_data_truncated";
inline constexpr const char* kDngFloatUnqualified = "dng_float_unqualified";
inline constexpr const char* kDngLayoutProbeIncomplete = "dng_layout_probe_incomplete";
inline constexpr const char* kDngMultiImageUnqualified = "dng_multi_image_unqualified";
inline constexpr const char* kDngOpcodesUnqualified = "dng_opcodes_unqualified";
inline constexpr const char* kDngProbeFailed = "dng_probe_failed";
inline constexpr const char* kDngSampleFormatUnqualified = "dng_sample_format_unqualified";
inline constexpr const char* kDngSpatialBlackUnqualified = "dng_spatial_black_unqualified";
inline constexpr const char* kDngTechnicalMonoLayoutUnqualified = "dng_technical_mono_layout_unqualified";
inline constexpr const char* kDngTechnicalMonoLinearizationUnqualified = "dng_technical_mono_linearization_unqualified";
inline constexpr const char* kDngVersionMissing = "dng_version_missing";
inline constexpr const char* kEmptyInput = "empty_input";
inline constexpr const char* kGainOutOfRange = "gain_out_of_range";
inline constexpr const char* kInputColorNativeRgbRequiresMosaicRaw = "input_color_native_rgb_requires_mosaic_raw";
inline constexpr const char* kInputIccBindingMissing = "input_icc_binding_missing";
inline constexpr const char* kInputIccCameraMetadataUnavailable = "input_icc_camera_metadata_unavailable";
inline constexpr const char* kInputIccRawLayoutUnsupported = "input_icc_raw_layout_unsupported";
inline constexpr const char* kInputIccRequiresDefaultRawPhysics = "input_icc_requires_default_raw_physics";
inline constexpr const char* kLensOrFocalLengthMismatch = "lens_or_focal_length_mismatch";
inline constexpr const char* kMissingAperture = "missing_aperture";
inline constexpr const char* kMissingCamera = "missing_camera";
inline constexpr const char* kMissingIso = "missing_iso";
inline constexpr const char* kMissingSensorLayout = "missing_sensor_layout";
inline constexpr const char* kMissingShutter = "missing_shutter";
inline constexpr const char* kNonMosaicRaw = "non_mosaic_raw";
inline constexpr const char* kRawDecodeContextChanged = "raw_decode_context_changed";
inline constexpr const char* kRawMetadataUnreadable = "raw_metadata_unreadable";
inline constexpr const char* kRawPhotoLayoutUnsupported = "raw_photo_layout_unsupported";
inline constexpr const char* kRawPhotoRequiresDefaultRawPhysics = "raw_photo_requires_default_raw_physics";
inline constexpr const char* kRawPixelShiftMergeUnavailable = "raw_pixel_shift_merge_unavailable";
inline constexpr const char* kRawSourceIntentUnknown = "raw_source_intent_unknown";
inline constexpr const char* kRawUnpackSizeLimit = "raw_unpack_size_limit";
inline constexpr const char* kSameShutter = "same_shutter";
inline constexpr const char* kSensorLayoutMismatch = "sensor_layout_mismatch";
inline constexpr const char* kSingleRawImageRequired = "single_raw_image_required";
inline constexpr const char* kSpectralNativeLayoutUnqualified = "spectral_native_layout_unqualified";
inline constexpr const char* kSpectralNativeRequiresUnprofiledDefaultPhysics =
    "spectral_native_requires_unprofiled_default_physics";
inline constexpr const char* kTooFewFrames = "too_few_frames";

// raw_routes/
inline constexpr const char* kContentAutoWbNotRowBounded = "content_auto_wb_not_row_bounded";
inline constexpr const char* kContentAutoWbNotYetTiled = "content_auto_wb_not_yet_tiled";
inline constexpr const char* kDcrawMakeMemImageFailed = "dcraw_make_mem_image_failed";
inline constexpr const char* kDcrawProcessFailedPrefix = "dcraw_process_failed:";
inline constexpr const char* kDiagnosticHalfDecodePolicy = "diagnostic_half_decode_policy";
inline constexpr const char* kDisplayImageFailed = "display_image_failed";
inline constexpr const char* kDngLinearRgbDecodePolicyUnsupportedOrFailed =
    "dng_linear_rgb_decode_policy_unsupported_or_failed";
inline constexpr const char* kExternalCamconstNotYetTiled = "external_camconst_not_yet_tiled";
inline constexpr const char* kFlatFieldIncompatible = "flat_field_incompatible";
inline constexpr const char* kInvalidVisibleWindow = "invalid_visible_window";
inline constexpr const char* kLibRawCropShapeMismatch = "libraw_crop_shape_mismatch";
inline constexpr const char* kLibRawProcessedImageUnavailable = "libraw_processed_image_unavailable";
inline constexpr const char* kLibRawSrgbFlatFieldUnsupported = "libraw_srgb_flat_field_unsupported";
inline constexpr const char* kLinearDngTileBoundsInvalid = "linear_dng_tile_bounds_invalid";
inline constexpr const char* kLinearDngTileDecodeFailed = "linear_dng_tile_decode_failed";
inline constexpr const char* kLinearDngTileSizeInvalid = "linear_dng_tile_size_invalid";
inline constexpr const char* kMissingDisplayOutput = "missing_display_output";
inline constexpr const char* kMissingOutput = "missing_output";
inline constexpr const char* kNotCompressedPhaseOneMosaic = "not_compressed_phase_one_mosaic";
inline constexpr const char* kNotRawInput = "not_raw_input";
inline constexpr const char* kPhaseOneCorrectionFailedPrefix = "phase_one_correction_failed:";
inline constexpr const char* kRawInputModeNotSensorNative = "raw_input_mode_not_sensor_native";
inline constexpr const char* kRegionalDecoderNotOpen = "regional_decoder_not_open";
inline constexpr const char* kRegionalDemosaicFailed = "regional_demosaic_failed";
inline constexpr const char* kRequiresSaturatedRawFallback = "requires_saturated_raw_fallback";
inline constexpr const char* kRowOutOfBounds = "row_out_of_bounds";
inline constexpr const char* kSensorPlaneUnavailable = "sensor_plane_unavailable";
inline constexpr const char* kSensorRowsOwnerUnavailable = "sensor_rows_owner_unavailable";
inline constexpr const char* kSpatialCamconstNotYetTiled = "spatial_camconst_not_yet_tiled";
inline constexpr const char* kTileOutOfBounds = "tile_out_of_bounds";
inline constexpr const char* kTiledLinearDngSourceChanged = "tiled_linear_dng_source_changed";
inline constexpr const char* kUnpackFailed = "unpack_failed";
inline constexpr const char* kUnsupportedCfa = "unsupported_cfa";
inline constexpr const char* kUnsupportedRawLayout = "unsupported_raw_layout";
inline constexpr const char* kUnsupportedRawWindow = "unsupported_raw_window";
inline constexpr const char* kUnsupportedRegionalBayerDecoderOrMode = "unsupported_regional_bayer_decoder_or_mode";

// readers/
inline constexpr const char* kArtifactCreateDirFailed = "artifact_create_dir_failed";
inline constexpr const char* kArtifactEmptyOrNonRgb = "artifact_empty_or_non_rgb";
inline constexpr const char* kArtifactIccCreateFailed = "artifact_icc_create_failed";
inline constexpr const char* kArtifactInvalidPath = "artifact_invalid_path";
inline constexpr const char* kArtifactMonoFlatFieldGeometryMismatch = "artifact_mono_flat_field_geometry_mismatch";
inline constexpr const char* kArtifactMonoFlatFieldInterpretationMismatch =
    "artifact_mono_flat_field_interpretation_mismatch";
inline constexpr const char* kArtifactMonoFlatFieldInvalid = "artifact_mono_flat_field_invalid";
inline constexpr const char* kArtifactNonFinite = "artifact_non_finite";
inline constexpr const char* kArtifactRenameFailed = "artifact_rename_failed";
inline constexpr const char* kArtifactSourceDngRequiresTechnicalDecoder =
    "artifact_source_dng_requires_technical_decoder";
inline constexpr const char* kArtifactStreamBudgetChanged = "artifact_stream_budget_changed";
inline constexpr const char* kArtifactStreamExtentChanged = "artifact_stream_extent_changed";
inline constexpr const char* kArtifactStreamSourceUnsupported = "artifact_stream_source_unsupported";
inline constexpr const char* kArtifactTiffOpenFailed = "artifact_tiff_open_failed";
inline constexpr const char* kArtifactTiffRangeUnsupported = "artifact_tiff_range_unsupported";
inline constexpr const char* kArtifactTiffStreamFailed = "artifact_tiff_stream_failed";
inline constexpr const char* kArtifactTiffWriteFailed = "artifact_tiff_write_failed";
inline constexpr const char* kComposeDimensionMismatch = "compose_dimension_mismatch";
inline constexpr const char* kNpyRegionalBoundsInvalid = "npy_regional_bounds_invalid";
inline constexpr const char* kNpyRegionalReadFailed = "npy_regional_read_failed";
inline constexpr const char* kSuperseded = "superseded";
inline constexpr const char* kTiffBlockDecodeFailed = "tiff_block_decode_failed";
inline constexpr const char* kTiffBlockFloor = "tiff_block_floor";
inline constexpr const char* kTiffEncodedBlockFloor = "tiff_encoded_block_floor";
inline constexpr const char* kTiffInvalidBlock = "tiff_invalid_block";
inline constexpr const char* kTiffInvalidBlockCount = "tiff_invalid_block_count";
inline constexpr const char* kTiffInvalidBlockExtent = "tiff_invalid_block_extent";
inline constexpr const char* kTiffInvalidDimensions = "tiff_invalid_dimensions";
inline constexpr const char* kTiffInvalidLimits = "tiff_invalid_limits";
inline constexpr const char* kTiffInvalidPath = "tiff_invalid_path";
inline constexpr const char* kTiffLayoutUnqualified = "tiff_layout_unqualified";
inline constexpr const char* kTiffMetadataFloor = "tiff_metadata_floor";
inline constexpr const char* kTiffOpenFailed = "tiff_open_failed";
inline constexpr const char* kTiffOptionsAllocation = "tiff_options_allocation";
inline constexpr const char* kTiffPreviewDirectory = "tiff_preview_directory";
inline constexpr const char* kTiffRegionBudget = "tiff_region_budget";

// regular/
inline constexpr const char* kRegularDecodeMemoryRefused = "regular_decode_memory_refused";
inline constexpr const char* kInputIccDestinationInvalid = "input_icc_destination_invalid";
inline constexpr const char* kInputIccRuntimeUnavailable = "input_icc_runtime_unavailable";
inline constexpr const char* kInputIccSamplesInvalid = "input_icc_samples_invalid";
inline constexpr const char* kRegularIccAssumedSrgb = "regular_icc_assumed_srgb";
inline constexpr const char* kRegularIccCustomRgb = "regular_icc_custom_rgb";
inline constexpr const char* kRegularIccEmbeddedRgb = "regular_icc_embedded_rgb";
inline constexpr const char* kRegularIccInvalid = "regular_icc_invalid";
inline constexpr const char* kRegularIccNonRgb = "regular_icc_non_rgb";
inline constexpr const char* kRegularIccNotApplicable = "regular_icc_not_applicable";
inline constexpr const char* kRegularIccTransformFailed = "regular_icc_transform_failed";

// replay/
inline constexpr const char* kInputIccEncodedParentInvalid = "input_icc_encoded_parent_invalid";
inline constexpr const char* kInputIccReplayBuiltinStage = "input_icc_replay_builtin_stage";
inline constexpr const char* kInputIccReplayContextRequired = "input_icc_replay_context_required";
inline constexpr const char* kInputIccReplayParentDomain = "input_icc_replay_parent_domain";
inline constexpr const char* kInputIccReplayPrimaryMismatch = "input_icc_replay_primary_mismatch";
inline constexpr const char* kInputIccReplaySourceKind = "input_icc_replay_source_kind";
inline constexpr const char* kNativeMeterFlatFieldIncompatible = "native_meter_flat_field_incompatible";
inline constexpr const char* kNativeMeterParentUnavailable = "native_meter_parent_unavailable";
inline constexpr const char* kPreparedInputEmpty = "prepared_input_empty";
inline constexpr const char* kRawOriginalCameraMatrixUnavailable = "raw_original_camera_matrix_unavailable";
inline constexpr const char* kRawOriginalContextMismatch = "raw_original_context_mismatch";
inline constexpr const char* kRawOriginalFloatStageBound = "raw_original_float_stage_bound";
inline constexpr const char* kRawOriginalProgramUnavailable = "raw_original_program_unavailable";
inline constexpr const char* kRawOriginalRgbSamplesRequired = "raw_original_rgb_samples_required";
inline constexpr const char* kRawPhotoReplayContextRequired = "raw_photo_replay_context_required";
inline constexpr const char* kRawPhotoReplayMetadataUnavailable = "raw_photo_replay_metadata_unavailable";
inline constexpr const char* kRawPhotoReplayParentMismatch = "raw_photo_replay_parent_mismatch";
inline constexpr const char* kSpectralFlatFieldIncompatible = "spectral_flat_field_incompatible";
inline constexpr const char* kSpectralNativeParentMismatch = "spectral_native_parent_mismatch";
inline constexpr const char* kUnsupportedPreparedLayout = "unsupported_prepared_layout";

// sources/
inline constexpr const char* kBlackWhiteNonfiniteSource = "black_white_nonfinite_source";
inline constexpr const char* kGlobalReductionNotPrepared = "global_reduction_not_prepared";
inline constexpr const char* kInvalidLensGeometryRecipe = "invalid_lens_geometry_recipe";
inline constexpr const char* kInvalidSpatialMap = "invalid_spatial_map";
inline constexpr const char* kInvalidSpatialSourceRegion = "invalid_spatial_source_region";
inline constexpr const char* kSpatialSourceFootprintNotCovered = "spatial_source_footprint_not_covered";
inline constexpr const char* kSpatialSourceFootprintViolation = "spatial_source_footprint_violation";
inline constexpr const char* kLinearRawCaptureScaleV1 = "linear_raw_capture_scale_v1";
inline constexpr const char* kNotRequested = "not_requested";
inline constexpr const char* kNpyFlatFieldUnqualified = "npy_flat_field_unqualified";
inline constexpr const char* kNpyRegionalDescriptorInvalid = "npy_regional_descriptor_invalid";
inline constexpr const char* kPhotoWorkingSourceV1 = "photo_working_source_v1";
inline constexpr const char* kPreparedRollPolicyUnsupported = "prepared_roll_policy_unsupported";
inline constexpr const char* kPreservedSource = "preserved_source";
inline constexpr const char* kScanShutterNormalized = "scan_shutter_normalized";
inline constexpr const char* kScratchRetryWithoutStore = "scratch_retry_without_store";
inline constexpr const char* kScratchSealFailed = "scratch_seal_failed";
inline constexpr const char* kScratchShapeMismatch = "scratch_shape_mismatch";
inline constexpr const char* kScratchWriteFailed = "scratch_write_failed";
inline constexpr const char* kSelected = "selected";
inline constexpr const char* kTechnicalNormalizationIdentityMismatch = "technical_normalization_identity_mismatch";
inline constexpr const char* kTiffBayerTrichromeScannerUnqualified = "tiff_bayer_trichrome_scanner_unqualified";
inline constexpr const char* kTiffFlatFieldUnqualified = "tiff_flat_field_unqualified";
inline constexpr const char* kTiffRegularColorUnqualified = "tiff_regular_color_unqualified";
inline constexpr const char* kTrichromeNotRawTiled = "trichrome_not_raw_tiled";
inline constexpr const char* kTrichromeTiffUnqualified = "trichrome_tiff_unqualified";

}  // namespace vell::input_reason
