# GoogleTest, Asio and nlohmann-json from Debian's packages, for both builds.

find_package(Threads REQUIRED)

if(VELTO_WINDOWS)
  # The cross build must never see /usr/include (glibc headers). Header-only libraries are
  # reached through a directory of links that holds just them.
  set(_tp "${CMAKE_BINARY_DIR}/third_party_include")
  file(MAKE_DIRECTORY "${_tp}")
  foreach(_item asio asio.hpp nlohmann)
    if(EXISTS "/usr/include/${_item}" AND NOT EXISTS "${_tp}/${_item}")
      file(CREATE_LINK "/usr/include/${_item}" "${_tp}/${_item}" SYMBOLIC)
    endif()
  endforeach()
  add_library(velto_asio INTERFACE)
  target_include_directories(velto_asio SYSTEM INTERFACE "${_tp}")
  # Asio's fenced blocks do not build under ThreadSanitizer with GCC 12; the standard atomics it
  # uses instead are what TSan understands.
  target_compile_definitions(velto_asio INTERFACE ASIO_STANDALONE ASIO_DISABLE_FENCED_BLOCK)
  target_link_libraries(velto_asio INTERFACE ws2_32 mswsock)
  add_library(velto_json INTERFACE)
  target_include_directories(velto_json SYSTEM INTERFACE "${_tp}")

  if(VELTO_TESTS)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    add_library(velto_gtest_main INTERFACE)
    target_link_libraries(velto_gtest_main INTERFACE gmock gtest_main)
  endif()
else()
  add_library(velto_asio INTERFACE)
  # Asio's fenced blocks do not build under ThreadSanitizer with GCC 12; the standard atomics it
  # uses instead are what TSan understands.
  target_compile_definitions(velto_asio INTERFACE ASIO_STANDALONE ASIO_DISABLE_FENCED_BLOCK)
  target_link_libraries(velto_asio INTERFACE Threads::Threads)
  find_package(nlohmann_json 3 REQUIRED)
  add_library(velto_json INTERFACE)
  target_link_libraries(velto_json INTERFACE nlohmann_json::nlohmann_json)

  if(VELTO_TESTS)
    find_package(GTest REQUIRED)
    add_library(velto_gtest_main INTERFACE)
    target_link_libraries(velto_gtest_main INTERFACE GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
endif()
