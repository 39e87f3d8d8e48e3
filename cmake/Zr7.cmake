# Helpers every folder's CMakeLists.txt uses, so each target gets the same warnings,
# sanitizer flags and include root without anything being set globally.
#
#   zr7_library(NAME SOURCES a.cpp ... [DEPS lib ...] [PRIVATE_DEPS lib ...])
#   zr7_program(NAME SOURCES main.cpp ... [DEPS lib ...])      installed into bin
#   zr7_add_tests(NAME SOURCES x_test.cpp ... [DEPS lib ...] [PROPERTIES prop value ...])
#                                                              GoogleTest; no-op without tests
#   zr7_add_bench(NAME SOURCES x.cpp ... [DEPS lib ...])       built into bench/; no-op without tests
#   zr7_add_man(PAGE)                                          man/PAGE: versioned, installed, checked
#
# Sources are named relative to the calling folder. Every target gets its include folders,
# warnings and sanitizer flags through zr7_options, which each of these links.

add_library(zr7_options INTERFACE)
target_compile_features(zr7_options INTERFACE cxx_std_20)
# The root for "platform/files.hpp" and the like; generated/ for "zr7_version.hpp".
target_include_directories(zr7_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_compile_options(zr7_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers>
  -ffunction-sections -fdata-sections)
if(ZR7_WERROR)
  target_compile_options(zr7_options INTERFACE $<$<COMPILE_LANGUAGE:CXX,C>:-Werror>)
endif()
if(ZR7_FUZZ)
  # Every library carries the coverage hooks; only the fuzz targets link the fuzzer's main.
  target_compile_options(zr7_options INTERFACE -fsanitize=fuzzer-no-link
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zr7_options INTERFACE -fsanitize=address,undefined)
elseif(ZR7_SANITIZE)
  target_compile_options(zr7_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zr7_options INTERFACE -fsanitize=address,undefined)
elseif(ZR7_TSAN)
  target_compile_options(zr7_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zr7_options INTERFACE -fsanitize=thread)
endif()
# g++'s maybe-uninitialized analysis misreads the sanitizers' instrumentation (it reports
# std::regex's own members), so under them that one warning is left to the plain build.
if((ZR7_SANITIZE OR ZR7_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zr7_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
endif()

function(zr7_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "zr7_library(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC zr7_options ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

function(zr7_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE zr7_options ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# Test programs see where the sources and the built programs are.
function(zr7_add_tests name)
  if(NOT ZR7_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE zr7_options zr7_test_support ${A_DEPS}
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZR7_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZR7_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Labelled by program, so a run can pick programs (make test-tsan: ctest -L).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600 LABELS ${name} ${A_PROPERTIES})
endfunction()

function(zr7_add_bench name)
  if(NOT ZR7_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE zr7_options ${A_DEPS})
  target_compile_definitions(bench_${name} PRIVATE
    ZR7_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZR7_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# A manual page gets the project version, is installed compressed (as Debian wants) and, with
# tests on, must format without a single groff warning.
function(zr7_add_man page)
  get_filename_component(section ${page} LAST_EXT)
  string(SUBSTRING ${section} 1 -1 section)
  set(out ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${out} @ONLY)
  add_custom_command(OUTPUT ${out}.gz
    COMMAND gzip -9nc ${out} > ${out}.gz
    DEPENDS ${out}
    COMMENT "Compressing ${page}")
  add_custom_target(man_${page} ALL DEPENDS ${out}.gz)
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  if(ZR7_TESTS)
    add_test(NAME man_${page}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check-man ${out})
  endif()
endfunction()
