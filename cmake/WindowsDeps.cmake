# The Windows program's libraries: static builds for x86_64-w64-mingw32 in the
# prefix that scripts/build-windows-deps.sh makes (MK_WINDOWS_DEPS_PREFIX), under
# the same target names the Linux build gets from its find modules, so that the
# layers link them alike.
set(MK_WINDOWS_DEPS_PREFIX "" CACHE PATH
    "Prefix of the Windows libraries (empty: the one scripts/build-windows-deps.sh makes for its pins)")
if(NOT MK_WINDOWS_DEPS_PREFIX)
  # Asked at every configure, not cached: new pins name another prefix.
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-windows-deps.sh --print-prefix
                  OUTPUT_VARIABLE MK_WINDOWS_DEPS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT EXISTS "${MK_WINDOWS_DEPS_PREFIX}/.complete")
  message(FATAL_ERROR "${MK_WINDOWS_DEPS_PREFIX} is not a finished prefix of the Windows libraries: "
                      "build it with scripts/build-windows-deps.sh (make deps)")
endif()

# mk_windows_library(TARGET FILE [system libraries and targets it needs...])
function(mk_windows_library target file)
  set(path ${MK_WINDOWS_DEPS_PREFIX}/lib/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: rebuild the prefix (scripts/build-windows-deps.sh)")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${path})
  target_include_directories(${target} SYSTEM INTERFACE ${MK_WINDOWS_DEPS_PREFIX}/include)
  if(ARGN)
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endfunction()

mk_windows_library(ZLIB::ZLIB libz.a)
mk_windows_library(BZip2::BZip2 libbz2.a)
mk_windows_library(LibLZMA::LibLZMA liblzma.a)
target_compile_definitions(LibLZMA::LibLZMA INTERFACE LZMA_API_STATIC)
mk_windows_library(PkgConfig::ZSTD libzstd.a)
mk_windows_library(PkgConfig::DEFLATE libdeflate.a)
target_compile_definitions(PkgConfig::DEFLATE INTERFACE LIBDEFLATE_STATIC)
# libsodium's pkg-config file leaves this out; without it the headers ask for the DLL.
mk_windows_library(PkgConfig::SODIUM libsodium.a)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
mk_windows_library(mk_brotlicommon libbrotlicommon.a)
mk_windows_library(PkgConfig::BROTLIDEC libbrotlidec.a mk_brotlicommon)
# libcurl with Schannel: the system's TLS and certificate store, no OpenSSL.
mk_windows_library(CURL::libcurl libcurl.a PkgConfig::BROTLIDEC PkgConfig::ZSTD ZLIB::ZLIB ws2_32
                   bcrypt advapi32 crypt32 secur32 iphlpapi)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)

# nlohmann-json is header-only; Debian's headers serve the cross build too. Only
# that folder is exposed: /usr/include itself holds glibc's headers.
find_path(MK_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
set(_mk_third_party ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${_mk_third_party})
if(NOT EXISTS ${_mk_third_party}/nlohmann)
  file(CREATE_LINK ${MK_NLOHMANN_DIR}/nlohmann ${_mk_third_party}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_mk_third_party})

find_package(Threads REQUIRED)
