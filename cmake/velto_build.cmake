# Shared build settings: warnings, sanitizers, test registration.

if(WIN32)
  set(VELTO_WINDOWS ON)
else()
  set(VELTO_WINDOWS OFF)
endif()

# Every target of ours compiles with warnings as errors on both compilers.
function(velto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

if(VELTO_SANITIZE AND NOT VELTO_WINDOWS)
  string(REPLACE ";" "," _san "${VELTO_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()

if(VELTO_WINDOWS)
  # Binaries carry the compiler's runtime inside, with one exception: the DLL and the host
  # programs that load it (VELTO_SHARED_UNWINDER) share the compiler's unwinder DLL, because an
  # exception thrown in the library (the "Invalid URL" of a null address) reaches a host's catch
  # only when both modules unwind through the same libgcc.
  set(_shared "$<BOOL:$<TARGET_PROPERTY:VELTO_SHARED_UNWINDER>>")
  add_link_options(-static-libstdc++ "$<IF:${_shared},-shared-libgcc,-static-libgcc>"
                   "$<$<NOT:${_shared}>:-static>")
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
  # SSE2 arithmetic, so that doubles compare the same wherever the compiler keeps them (the x87
  # unit's extra precision would make OLE date comparisons depend on register allocation).
  add_compile_options(-msse2 -mfpmath=sse)
endif()

# Registers a GoogleTest executable as one test (one process per binary: Wine starts slowly).
function(velto_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  velto_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velto_gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# A static library of the *.cpp files of the current folder (plus EXTRA_DIRS), with warnings as
# errors. While a folder has no sources yet the target is an interface library, so that the
# tree configures at every stage of its growth.
function(velto_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;DEFINES;EXTRA_DIRS" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_d ${ARG_EXTRA_DIRS})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/*.cpp)
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS ${_globs})
  if(_sources)
    add_library(${name} STATIC ${_sources})
    velto_warnings(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(ARG_DEFINES)
      target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Puts the compiler's unwinder DLLs (which the library's DLL needs) beside a Windows target, so
# that it runs from the build tree.
function(velto_unwinder_beside target)
  if(NOT VELTO_WINDOWS)
    return()
  endif()
  # The 32-bit compiler unwinds with DWARF tables, the 64-bit one with the system's SEH.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_unwinder libgcc_s_seh-1.dll)
  else()
    set(_unwinder libgcc_s_dw2-1.dll)
  endif()
  foreach(_dll ${_unwinder} libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_path}")
      find_file(_velto_found_${_dll} ${_dll} PATHS /usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32/lib
                NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      set(_path "${_velto_found_${_dll}}")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_path}" "$<TARGET_FILE_DIR:${target}>")
  endforeach()
endfunction()

# Marks a Windows module that shares the compiler's unwinder with the library (see above): the
# DLL itself, and every program of ours that catches what the library throws.
function(velto_shared_unwinder target)
  if(NOT VELTO_WINDOWS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES VELTO_SHARED_UNWINDER ON)
  velto_unwinder_beside(${target})
endfunction()
