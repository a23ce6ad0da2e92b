# Writes the uninstaller's list of one install tree: a Delete for every file and an RMDir
# for every folder under it (the deepest first), so that the uninstaller removes exactly
# what was installed and leaves a file that someone else put in the program's folder.
#   cmake -DTREE=<stage tree> -DOUT=<file.nsh> -P UninstallList.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${TREE} ${TREE}/*)
file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE ${TREE} ${TREE}/*)
list(REMOVE_ITEM folders ${files})
list(SORT files)
# Reverse order puts a folder's subfolders before it.
list(SORT folders)
list(REVERSE folders)
set(text "")
foreach(f ${files})
  string(REPLACE "/" "\\" f "${f}")
  string(APPEND text "  Delete \"$INSTDIR\\${f}\"\n")
endforeach()
foreach(d ${folders})
  string(REPLACE "/" "\\" d "${d}")
  string(APPEND text "  RMDir \"$INSTDIR\\${d}\"\n")
endforeach()
file(WRITE ${OUT} "${text}")
