# Run by CTest around the whole suite: `-D MODE=prepare` empties the tests' temporary folder before
# the first test, `-D MODE=check` fails after the last one when anything is left in it, naming it.
if(MODE STREQUAL "prepare")
    file(REMOVE_RECURSE "${FOLDER}")
    file(MAKE_DIRECTORY "${FOLDER}")
elseif(MODE STREQUAL "check")
    file(GLOB left RELATIVE "${FOLDER}" "${FOLDER}/*" "${FOLDER}/.*")
    if(left)
        list(JOIN left "\n  " names)
        message(FATAL_ERROR "The tests left these in their temporary folder ${FOLDER}:\n  ${names}")
    endif()
else()
    message(FATAL_ERROR "MODE must be prepare or check")
endif()
