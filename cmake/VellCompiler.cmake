# Compiler settings shared by every target: warnings, build types, ccache.

find_program(VELL_CCACHE ccache)
if(VELL_CCACHE)
  # Precompiled headers need these sloppiness flags to be cache hits; the base
  # folder lets separate checkouts of the tree share cached objects.
  set(_vell_launcher ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      ${VELL_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_vell_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_vell_launcher})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Extra build types: asan (AddressSanitizer + UBSan) and tsan (ThreadSanitizer).
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
    CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_ASAN "${CMAKE_CXX_FLAGS_ASAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_TSAN "-O1 -g -fno-omit-frame-pointer -fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_TSAN "${CMAKE_CXX_FLAGS_TSAN}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TSAN "-fsanitize=thread" CACHE STRING "" FORCE)

add_library(vell_warnings INTERFACE)
target_compile_options(vell_warnings INTERFACE -Wall -Wextra)
if(VELL_WERROR)
  target_compile_options(vell_warnings INTERFACE -Werror)
endif()

# Split debug info keeps links quick on small machines.
if(CMAKE_BUILD_TYPE MATCHES "Debug|asan|tsan")
  add_compile_options(-gsplit-dwarf)
endif()
