# Small helpers shared by the plug-in, tests, benchmarks and tools.

# Every program that runs a processor during the build or the tests gets a home of its own,
# so nothing ever writes into the real user's folders.
set(KT9W_SANDBOX_HOME "${CMAKE_BINARY_DIR}/sandbox-home")
set(KT9W_SANDBOX_ENV
    "HOME=${KT9W_SANDBOX_HOME}"
    "XDG_DATA_HOME=${KT9W_SANDBOX_HOME}/.local/share"
    "XDG_CONFIG_HOME=${KT9W_SANDBOX_HOME}/.config"
    "XDG_CACHE_HOME=${KT9W_SANDBOX_HOME}/.cache")

# The LV2 build step runs the framework's manifest generator, which loads the plug-in and
# constructs a processor. Defining the helper target here first makes the framework use a
# wrapper that runs its prebuilt generator inside the sandbox home.
function(kt9w_sandbox_lv2_helper)
    get_target_property(real_helper juce::juce_lv2_helper IMPORTED_LOCATION_NONE)
    if(NOT real_helper OR NOT EXISTS "${real_helper}")
        message(FATAL_ERROR "The framework's LV2 manifest generator was not found")
    endif()
    set(wrapper "${CMAKE_BINARY_DIR}/tools/lv2-manifest-in-sandbox.sh")
    list(JOIN KT9W_SANDBOX_ENV "\" \"" env_words)
    file(WRITE "${wrapper}"
        "#!/bin/sh\nmkdir -p \"${KT9W_SANDBOX_HOME}\"\nexec env \"${env_words}\" \"${real_helper}\" \"$@\"\n")
    file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    add_executable(juce_lv2_helper IMPORTED GLOBAL)
    set_target_properties(juce_lv2_helper PROPERTIES IMPORTED_LOCATION "${wrapper}")
endfunction()

# The framework's LV2 manifest generator runs as a post-build step of the LV2 target; this one,
# added after it, completes the plug-in description it writes (see Kt9wLv2Metadata.cmake).
set(KT9W_LV2_METADATA_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/Kt9wLv2Metadata.cmake")
function(kt9w_complete_lv2_metadata target email)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -D "DSP_TTL=$<TARGET_FILE_DIR:${target}>/dsp.ttl" -D "EMAIL=${email}"
            -P "${KT9W_LV2_METADATA_SCRIPT}"
        VERBATIM)
endfunction()

# Our own code builds warning-free; the framework's sources compiled into the library are
# left with their own settings.
function(kt9w_apply_warnings)
    set(flags -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
        -Wnon-virtual-dtor -Woverloaded-virtual -Wreorder -Wuninitialized -Wunused)
    if(KT9W_WARNINGS_AS_ERRORS)
        list(APPEND flags -Werror)
    endif()
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${flags})
endfunction()

# A thin program on top of the plug-in library: it sees the same headers and settings as the
# library and links the already compiled code, so nothing is built twice.
function(kt9w_add_program target)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE KT9W)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:KT9W,INCLUDE_DIRECTORIES>)
    kt9w_apply_warnings(${ARGN})
endfunction()
