# Common settings for every target of our own code.

if(QZ_SANITIZE)
  # -O1 keeps the sanitizer run of the sound-heavy tests to minutes, not tens of minutes.
  set(QZ_SANITIZER_FLAGS -O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${QZ_SANITIZER_FLAGS})
  add_link_options(${QZ_SANITIZER_FLAGS})
endif()
if(QZ_SANITIZE_THREAD)
  set(QZ_TSAN_FLAGS -O1 -g -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${QZ_TSAN_FLAGS})
  add_link_options(${QZ_TSAN_FLAGS})
endif()

# qz_defaults(target): our warnings (errors only with QZ_WERROR, which the test command
# and CI turn on: a user's build must not fail on a new compiler's opinion) and the
# repository root as include root, so that every header is included as "folder/header.h".
function(qz_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QZ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# qz_library(name sources...): a static library for one subsystem.
function(qz_library name)
  add_library(${name} STATIC ${ARGN})
  qz_defaults(${name})
endfunction()

# qz_test(name sources... [LIBS libs...]): a GoogleTest executable registered with CTest.
function(qz_test name)
  cmake_parse_arguments(QT "" "" "LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${QT_UNPARSED_ARGUMENTS})
  qz_defaults(${name})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} LABELS unit)
endfunction()
