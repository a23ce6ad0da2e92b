# Read by cpack itself. CPack would put the project's one summary line before each
# component's description; each description in CPackSettings.cmake starts with a summary
# line of its own instead.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
