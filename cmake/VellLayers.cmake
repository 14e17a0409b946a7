# One static library per layer folder. Sources are picked up by glob so that
# adding a file needs no edit here; re-run cmake (or let CONFIGURE_DEPENDS do
# it) after adding one.
#
#   vell_add_layer(<name> DIR <folder> [DEPS targets...] [EXCLUDE subfolders...])
#   vell_add_header_layer(<name> DIR <folder> [DEPS targets...])
#
# The library is vell_<name>. A folder without sources makes no library, and
# dependencies that do not exist (yet) are skipped. A sub-folder that is a
# layer of its own (a header-only one below the engine, say) is listed in
# EXCLUDE so that its parent does not take its files too.

set(VELL_PCH_DIR "${CMAKE_CURRENT_LIST_DIR}/pch")

# Third-party libraries a layer's public headers include (propagated to its
# users). tools/check_includes.py checks that no file reaches a library's
# headers without its layer linking it or a lower layer passing it on.
set(VELL_LIBS_platform      Threads::Threads)
# Third-party libraries a layer uses only inside its sources (no header of the
# layer includes them).
set(VELL_PRIVATE_LIBS_platform vell::crypto vell::opencl)
set(VELL_LIBS_foundation    Threads::Threads Qt6::Core)
set(VELL_LIBS_assets        vell::zlib)
set(VELL_LIBS_engine_input  vell::opencv)
set(VELL_PRIVATE_LIBS_engine_input vell::libraw vell::lcms2 vell::tiff vell::png vell::jpeg vell::zlib)
set(VELL_LIBS_engine_color  vell::opencv)
set(VELL_PRIVATE_LIBS_engine_color vell::ocio vell::lcms2)
set(VELL_LIBS_engine_film   vell::opencv)
# The backend interface's headers stay free of OpenCV; its failure answers
# release OpenCV images.
set(VELL_PRIVATE_LIBS_engine_compute_interface vell::opencv)
set(VELL_LIBS_engine_compute vell::opencv)
set(VELL_PRIVATE_LIBS_engine_compute vell::opencl)
set(VELL_LIBS_engine_geometry vell::opencv)
set(VELL_LIBS_project       Qt6::Core)
set(VELL_LIBS_cache         Qt6::Core)
# LibRaw only for the version it is built with (the cache environment tag).
set(VELL_PRIVATE_LIBS_cache vell::libraw)
set(VELL_LIBS_services      Qt6::Core Qt6::Gui Qt6::Network)
set(VELL_LIBS_export        Qt6::Core Qt6::Gui)
set(VELL_PRIVATE_LIBS_export vell::tiff vell::png vell::jpeg vell::openexr vell::avif vell::heif vell::lcms2)
set(VELL_LIBS_controller    Qt6::Core Qt6::Gui Qt6::Quick)

set(VELL_PCH_foundation     std)
set(VELL_PCH_engine_input   opencv)
set(VELL_PCH_engine_color   opencv)
set(VELL_PCH_engine_film    opencv)
set(VELL_PCH_engine_compute opencv)
set(VELL_PCH_engine_geometry opencv)
# The Qt layers build without a precompiled header: with GCC 12 the Qt header
# set made every small source of those layers take minutes and gigabytes.

function(vell_use_pch target kind)
  if(kind)
    target_precompile_headers(${target} PRIVATE "${VELL_PCH_DIR}/${kind}.h")
  endif()
endfunction()

function(vell_add_layer name)
  cmake_parse_arguments(L "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  set(dir "${CMAKE_SOURCE_DIR}/${L_DIR}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS "${dir}/*.h")
  foreach(sub IN LISTS L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${dir}/${sub}/")
    list(FILTER hdrs EXCLUDE REGEX "^${dir}/${sub}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  set(target vell_${name})
  add_library(${target} STATIC ${srcs} ${hdrs})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${target} PRIVATE vell_warnings)
  foreach(dep IN LISTS L_DEPS)
    if(TARGET ${dep})
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
  endforeach()
  target_link_libraries(${target} PUBLIC ${VELL_LIBS_${name}})
  target_link_libraries(${target} PRIVATE ${VELL_PRIVATE_LIBS_${name}})
  if("${VELL_LIBS_${name}}" MATCHES "Qt6::")
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  vell_use_pch(${target} "${VELL_PCH_${name}}")
endfunction()

# A header-only layer: plain records or an interface that several layers
# share without linking each other. It makes an INTERFACE library vell_<name>.
function(vell_add_header_layer name)
  cmake_parse_arguments(L "" "DIR" "DEPS" ${ARGN})
  set(dir "${CMAKE_SOURCE_DIR}/${L_DIR}")
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS "${dir}/*.h")
  set(target vell_${name})
  add_library(${target} INTERFACE ${hdrs})
  target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}")
  foreach(dep IN LISTS L_DEPS)
    if(TARGET ${dep})
      target_link_libraries(${target} INTERFACE ${dep})
    endif()
  endforeach()
  target_link_libraries(${target} INTERFACE ${VELL_LIBS_${name}})
endfunction()

# Links the existing targets among the given names.
function(vell_link_existing target scope)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      target_link_libraries(${target} ${scope} ${dep})
    endif()
  endforeach()
endfunction()
