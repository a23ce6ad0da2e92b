# Every program of the Windows build carries packaging/windows/praxen.manifest (UTF-8 as
# the process's code page, long paths) and the program's icon (praxen-abscal.ico, drawn
# from packaging/praxen-abscal.svg): compiled once into a resource object that every
# executable links, the tests' too, so that they run as the programs do.
set(PRAXEN_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/praxen.manifest)
set(manifest_rc ${CMAKE_BINARY_DIR}/praxen-manifest.rc)
set(manifest_object ${CMAKE_BINARY_DIR}/praxen-manifest.o)
set(PRAXEN_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/praxen-abscal.ico)
# The Event Log's message table (messages.mc, compiled by windmc).
set(PRAXEN_MESSAGES ${PROJECT_SOURCE_DIR}/packaging/windows/messages.mc)
string(REPLACE "windres" "windmc" PRAXEN_MC_COMPILER ${CMAKE_RC_COMPILER})
execute_process(COMMAND ${PRAXEN_MC_COMPILER} -r ${CMAKE_BINARY_DIR} -h ${CMAKE_BINARY_DIR}
                        ${PRAXEN_MESSAGES}
                RESULT_VARIABLE messages_result)
if(NOT messages_result EQUAL 0)
  message(FATAL_ERROR "${PRAXEN_MC_COMPILER} could not compile the Event Log's messages")
endif()
# 1 = CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 = RT_MANIFEST; the first icon is the file's.
file(WRITE ${manifest_rc} "1 24 \"${PRAXEN_MANIFEST}\"\n1 ICON \"${PRAXEN_ICON}\"\n"
     "#include \"${CMAKE_BINARY_DIR}/messages.rc\"\n")
execute_process(COMMAND ${CMAKE_RC_COMPILER} -I ${CMAKE_BINARY_DIR} -O coff -i ${manifest_rc}
                        -o ${manifest_object}
                RESULT_VARIABLE manifest_result)
if(NOT manifest_result EQUAL 0)
  message(FATAL_ERROR "${CMAKE_RC_COMPILER} could not compile the programs' manifest")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PRAXEN_MANIFEST} ${PRAXEN_ICON}
             ${PRAXEN_MESSAGES})
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${manifest_object}")
