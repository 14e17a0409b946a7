# Embedded resources. A host tool authors every asset (looks, matrices, the
# working-space profile) and packs them with the OCIO configuration into a
# blob plus the generated asset table, which become part of vell_assets.
# Extra files can be carried by appending "name=path" to VELL_EMBEDDED_FILES.

set(VELL_ASSETGEN_DIR "${CMAKE_SOURCE_DIR}/tools/assetgen")
add_executable(kestrine_assetgen
  "${VELL_ASSETGEN_DIR}/main.cpp"
  "${VELL_ASSETGEN_DIR}/look_luts.cpp"
  "${VELL_ASSETGEN_DIR}/support_assets.cpp"
  "${CMAKE_SOURCE_DIR}/assets/compact_cube_codec.cpp"
  "${CMAKE_SOURCE_DIR}/foundation/hashing/sha256.cpp")
target_include_directories(kestrine_assetgen PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(kestrine_assetgen PRIVATE vell_warnings vell::zlib vell::lcms2)

set(_vell_asset_dir "${CMAKE_BINARY_DIR}/generated/assets")
set(_vell_asset_cpp "${_vell_asset_dir}/embedded_asset_table.cpp")
set(_vell_asset_blob "${_vell_asset_dir}/embedded_assets.bin")
set(_vell_ocio_config "${CMAKE_SOURCE_DIR}/assets/ocio/studio-config-v3.0.0_aces-v2.0_ocio-v2.4.ocio")
set(_vell_asset_args)
set(_vell_asset_deps)
foreach(entry IN LISTS VELL_EMBEDDED_FILES)
  list(APPEND _vell_asset_args --file "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" _path "${entry}")
  list(APPEND _vell_asset_deps "${_path}")
endforeach()

add_custom_command(
  OUTPUT "${_vell_asset_cpp}" "${_vell_asset_blob}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_vell_asset_dir}"
  COMMAND kestrine_assetgen --cpp "${_vell_asset_cpp}" --blob "${_vell_asset_blob}"
          --config "${_vell_ocio_config}" ${_vell_asset_args}
  DEPENDS kestrine_assetgen "${_vell_ocio_config}" ${_vell_asset_deps}
  COMMENT "Authoring and packing the embedded assets"
  VERBATIM)
set_source_files_properties("${_vell_asset_cpp}" PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS "${_vell_asset_blob}")
target_sources(vell_assets PRIVATE "${_vell_asset_cpp}")
