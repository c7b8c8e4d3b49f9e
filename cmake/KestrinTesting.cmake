# Test helpers shared by every deliverable. One executable per area, registered
# with CTest and labelled with its subsystem.
find_package(GTest REQUIRED)

# kestrin_add_gtest(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT s])
function(kestrin_add_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kestrin_test_qt GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KESTRIN_BUILD_DIR=${CMAKE_BINARY_DIR};KESTRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# kestrin_add_qttest(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT s])
function(kestrin_add_qttest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} kestrin_test_qt Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRIN_BUILD_DIR=${CMAKE_BINARY_DIR};KESTRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# Adds every tests/<area>/ folder below the calling directory that has a CMakeLists.txt.
function(kestrin_add_test_areas)
  file(GLOB areas LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*")
  foreach(area ${areas})
    if(EXISTS "${area}/CMakeLists.txt")
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
