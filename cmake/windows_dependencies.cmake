# The Windows program's libraries, as one interface target, tesmari_dependencies.
#
# The header-only libraries come straight from the build machine's own headers: each
# folder is linked on its own into one include folder of the build, so that nothing else
# of /usr/include (the build machine's C library) can be found. nghttp2, curl (TLS through
# the system's Schannel) and ICU's common library are static libraries cross-built into
# TESMARI_WINDOWS_PREFIX by scripts/windows/build_libraries.sh; zlib is Debian's mingw-w64
# build. The system's own libraries come last on the link line.
set(TESMARI_WINDOWS_PREFIX "" CACHE PATH "Prefix holding the cross-built nghttp2, curl and ICU")
if(NOT TESMARI_WINDOWS_PREFIX)
  message(FATAL_ERROR "TESMARI_WINDOWS_PREFIX must name the cross-built libraries' prefix "
                      "(scripts/build_windows.sh sets it)")
endif()

set(header_folder ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_folder})
foreach(folder boost fmt nlohmann CLI tsl toml++)
  file(CREATE_LINK /usr/include/${folder} ${header_folder}/${folder} SYMBOLIC)
endforeach()

add_library(tesmari_dependencies INTERFACE)
target_include_directories(tesmari_dependencies SYSTEM INTERFACE
  ${header_folder} ${TESMARI_WINDOWS_PREFIX}/include)
target_compile_definitions(tesmari_dependencies INTERFACE
  _WIN32_WINNT=0x0A00 FMT_HEADER_ONLY TOML_HEADER_ONLY=1 NGHTTP2_STATICLIB CURL_STATICLIB
  U_STATIC_IMPLEMENTATION)
target_link_libraries(tesmari_dependencies INTERFACE
  ${TESMARI_WINDOWS_PREFIX}/lib/libcurl.a
  ${TESMARI_WINDOWS_PREFIX}/lib/libnghttp2.a
  ${TESMARI_WINDOWS_PREFIX}/lib/libicuuc.a
  z ws2_32 mswsock crypt32 bcrypt secur32 iphlpapi advapi32 shell32 ole32 uuid
  Threads::Threads)
# One self-contained executable: the C and C++ run-times and winpthreads linked in.
target_link_options(tesmari_dependencies INTERFACE -static)
