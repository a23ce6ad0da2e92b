# Header-only libraries from the host's Debian packages, for the cross build: their headers
# copied into a folder of the build that holds nothing else, so that the Windows compiler
# never sees the host's /usr/include (glibc's headers). The variable that a piece's
# find_path() fills is set to that folder, so that the pieces' CMake files read the same in
# both builds.
#   praxen_host_headers(FOLDER VARIABLE), e.g. praxen_host_headers(toml++ TOMLPLUSPLUS_INCLUDE_DIR)
function(praxen_host_headers folder variable)
  if(NOT EXISTS /usr/include/${folder})
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host-headers)
  file(COPY /usr/include/${folder} DESTINATION ${dir})
  set(${variable} ${dir} CACHE PATH "Headers of ${folder}, copied from the host" FORCE)
endfunction()
