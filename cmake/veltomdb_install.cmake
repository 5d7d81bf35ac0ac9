# What `cmake --install` puts in the prefix, in two components:
#   veltomdb  the public headers, the library (on Windows the DLL and its import library), the
#             CMake package (veltomdbConfig.cmake, veltomdbConfigVersion.cmake, the target
#             veltomdb::veltomdb) and, on Linux, veltomdb.pc
#   tools     velto-sim, mdb-watch and the sample scenarios
# The internal archives (framework, protocol client, logger, simulator, tests) are linked into
# these and never installed. On Windows a runtime DLL of the compiler that a binary needs would
# be installed beside it; while the runtime is linked in statically there is none.
include(CMakePackageConfigHelpers)

# The public header's version macros must name the version the package and the DLL carry.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/velto/mdb/version.h _header_version
  REGEX "^#define VELTOMDB_VERSION \"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _header_version "${_header_version}")
if(NOT _header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/velto/mdb/version.h says ${_header_version}, "
    "the project ${PROJECT_VERSION}: update VELTOMDB_VERSION and its parts")
endif()

set(VELTOMDB_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/veltomdb)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/velto
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT veltomdb
  FILES_MATCHING PATTERN "*.h")

install(EXPORT veltomdbTargets NAMESPACE veltomdb:: DESTINATION ${VELTOMDB_PACKAGE_DIR}
  COMPONENT veltomdb)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/veltomdbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/veltomdbConfig.cmake INSTALL_DESTINATION ${VELTOMDB_PACKAGE_DIR})
# Before 1.0 a minor release may change the binary interface; the soname follows the same rule.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_compatibility SameMinorVersion)
else()
  set(_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/veltomdbConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/veltomdbConfig.cmake
  ${PROJECT_BINARY_DIR}/veltomdbConfigVersion.cmake
  DESTINATION ${VELTOMDB_PACKAGE_DIR} COMPONENT veltomdb)

if(NOT VELTO_WINDOWS)
  # Relocatable: the prefix is found from the file's own place, so that an install with
  # `cmake --install --prefix` anywhere works.
  set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH VELTOMDB_PC_PREFIX_FROM_PCDIR /prefix/${_pc_dir} /prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/veltomdb.pc.in ${PROJECT_BINARY_DIR}/veltomdb.pc
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/veltomdb.pc DESTINATION ${_pc_dir} COMPONENT veltomdb)
endif()

if(VELTO_WINDOWS)
  set(_tools_runtime_set RUNTIME_DEPENDENCY_SET veltomdbToolsRuntime)
endif()
foreach(_tool velto-sim mdb-watch)
  if(TARGET ${_tool})
    # The installed tools find the library beside them in the install, wherever it is moved.
    if(NOT VELTO_WINDOWS)
      file(RELATIVE_PATH _lib_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
      set_target_properties(${_tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${_lib_from_bin}")
    endif()
    install(TARGETS ${_tool} ${_tools_runtime_set}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/scenarios/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/veltomdb/scenarios COMPONENT tools
  FILES_MATCHING PATTERN "*.json")
install(FILES ${PROJECT_SOURCE_DIR}/docs/scenario-format.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/veltomdb COMPONENT tools)

if(VELTO_WINDOWS)
  # The compiler's runtime DLLs that the installed binaries need (the shared unwinder of the
  # DLL and its hosts, and the threads library it needs) go next to them, from the compiler's
  # own folders. The runtime DLLs are the ones
  # named lib*.dll; every other DLL is the system's and never copied.
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${CMAKE_OBJDUMP})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_libgcc_dir "${_libgcc}" DIRECTORY)
  get_filename_component(_winpthread_dir "${_winpthread}" DIRECTORY)
  install(RUNTIME_DEPENDENCY_SET veltomdbRuntime
    PRE_INCLUDE_REGEXES "^lib.*\\.dll$" PRE_EXCLUDE_REGEXES ".*"
    DIRECTORIES ${_libgcc_dir} ${_winpthread_dir}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT veltomdb)
  install(RUNTIME_DEPENDENCY_SET veltomdbToolsRuntime
    PRE_INCLUDE_REGEXES "^lib.*\\.dll$" PRE_EXCLUDE_REGEXES ".*"
    DIRECTORIES ${_libgcc_dir} ${_winpthread_dir}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
