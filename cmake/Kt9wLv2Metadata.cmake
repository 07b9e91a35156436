# Completes the plug-in description that the framework's LV2 manifest generator writes.
# Run as a build step right after the generator:
#   cmake -D DSP_TTL=.../KT9W.lv2/dsp.ttl -D EMAIL=name@example.org -P Kt9wLv2Metadata.cmake
#
# The generator declares the plug-in only as a plain lv2:Plugin, so hosts cannot list it with the
# other distortion effects, and it writes the maintainer's address as a bare relative IRI, which
# hosts resolve to a file inside the bundle.

foreach(required DSP_TTL EMAIL)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "Kt9wLv2Metadata.cmake needs -D ${required}=...")
    endif()
endforeach()

file(READ "${DSP_TTL}" description)

# Each generated text must occur exactly once: a generator that writes something else must not
# leave the bundle half completed without anyone noticing. A text already completed counts as
# done, so running the step twice changes nothing.
function(kt9w_complete generated completed)
    string(FIND "${description}" "${completed}" already)
    if(NOT already EQUAL -1)
        return()
    endif()

    string(REPLACE "${generated}" "" without "${description}")
    string(LENGTH "${description}" before)
    string(LENGTH "${without}" after)
    string(LENGTH "${generated}" size)
    math(EXPR count "(${before} - ${after}) / ${size}")
    if(NOT count EQUAL 1)
        string(STRIP "${generated}" shown)
        message(FATAL_ERROR "${DSP_TTL}: expected the generated text '${shown}' once, found it ${count} times")
    endif()

    string(REPLACE "${generated}" "${completed}" completedDescription "${description}")
    set(description "${completedDescription}" PARENT_SCOPE)
endfunction()

kt9w_complete("\ta lv2:Plugin ;\n" "\ta lv2:Plugin , lv2:DistortionPlugin ;\n")
kt9w_complete("\tfoaf:mbox <${EMAIL}> ;\n" "\tfoaf:mbox <mailto:${EMAIL}> ;\n")

file(WRITE "${DSP_TTL}" "${description}")
