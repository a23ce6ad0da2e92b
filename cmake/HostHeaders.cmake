# Header-only libraries from the host's Debian packages, for the cross build: their headers
# copied into a folder of the build that holds nothing else, so that the Windows compiler
# never sees the host's /usr/include (glibc's headers). The package's own target name is
# defined here, and find_package() then takes the host's package file, which leaves a target
# that exists as it is; so the pieces' CMake files read the same in both builds.
#   praxen_host_headers(PACKAGE TARGET FOLDER [DEFINITION...])
function(praxen_host_headers package target folder)
  if(TARGET ${target} OR NOT EXISTS /usr/include/${folder})
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host-headers)
  file(COPY /usr/include/${folder} DESTINATION ${dir})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir}
    INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
  file(GLOB config /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/${package}
       /usr/lib/*-linux-gnu/cmake/${package})
  if(config)
    list(GET config 0 config)
    set(${package}_DIR ${config} CACHE PATH "The host's package file, for its version" FORCE)
  endif()
endfunction()
