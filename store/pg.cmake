# The central database sink (libpq) and its tests against a throw-away local server.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
file(GLOB zr7_pg_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/store/pg_*.cpp)
add_library(zr7_pg STATIC ${zr7_pg_srcs})
find_package(Threads REQUIRED)
target_link_libraries(zr7_pg PUBLIC PkgConfig::LIBPQ zr7_store zr7_protocol zr7_state Threads::Threads)

# The station's driver starts the sender.
target_link_libraries(zr7_app PUBLIC zr7_pg)

file(GLOB zr7_pg_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/pg/*_test.cpp)
if(zr7_pg_tests)
  add_executable(test_pg ${zr7_pg_tests} ${CMAKE_SOURCE_DIR}/tests/pg/pg_cluster.cpp)
  target_link_libraries(test_pg zr7_pg GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_pg PRIVATE ZR7_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                           ZR7_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(TARGET zr7-export)
    add_dependencies(test_pg zr7-export)
  endif()
  # The station itself in a pseudo-terminal, read back by libvterm.
  if(TARGET zr7)
    add_dependencies(test_pg zr7)
  endif()
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
  target_link_libraries(test_pg PkgConfig::VTERM util)
  gtest_discover_tests(test_pg DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

if(TARGET test_pg)
  add_executable(bench_central ${CMAKE_SOURCE_DIR}/bench/central/load.cpp
                               ${CMAKE_SOURCE_DIR}/tests/pg/pg_cluster.cpp)
  target_link_libraries(bench_central zr7_pg GTest::gtest)
  target_compile_definitions(bench_central PRIVATE ZR7_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(bench_central PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# zr7-export reads a central database too.
if(TARGET zr7_export)
  target_sources(zr7_export PRIVATE ${CMAKE_SOURCE_DIR}/export/pg_source.cpp)
  target_link_libraries(zr7_export PUBLIC zr7_pg)
endif()
