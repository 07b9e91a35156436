# Completes the plug-in description that the framework's LV2 manifest generator writes.
# Run as a build step right after the generator:
#   cmake -D DSP_TTL=.../KT9W.lv2/dsp.ttl -D EMAIL=name@example.org -D URI=https://... \
#         -D PRESETS=.../resources/presets -P Kt9wLv2Metadata.cmake
#
# The generator declares the plug-in only as a plain lv2:Plugin, so hosts cannot list it with the
# other distortion effects, and it writes the maintainer's address as a bare relative IRI, which
# hosts resolve to a file inside the bundle. It lists the processor's single program as a preset
# with an empty name; hosts show the factory presets instead (see the end of this file).

foreach(required DSP_TTL EMAIL URI PRESETS)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "Kt9wLv2Metadata.cmake needs -D ${required}=...")
    endif()
endforeach()

get_filename_component(bundle "${DSP_TTL}" DIRECTORY)
set(MANIFEST_TTL "${bundle}/manifest.ttl")
file(READ "${DSP_TTL}" description)

# Each generated text must occur exactly once in the file being completed (its text in the
# variable `description`): a generator that writes something else must not leave the bundle
# half completed without anyone noticing. A text already completed counts as done, so running
# the step twice changes nothing.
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
        message(FATAL_ERROR "${file}: expected the generated text '${shown}' once, found it ${count} times")
    endif()

    string(REPLACE "${generated}" "${completed}" completedDescription "${description}")
    set(description "${completedDescription}" PARENT_SCOPE)
endfunction()

set(file "${DSP_TTL}")
kt9w_complete("\ta lv2:Plugin ;\n" "\ta lv2:Plugin , lv2:DistortionPlugin ;\n")
kt9w_complete("\tfoaf:mbox <${EMAIL}> ;\n" "\tfoaf:mbox <mailto:${EMAIL}> ;\n")
file(WRITE "${DSP_TTL}" "${description}")

# The factory presets, for hosts' preset menus, in the manifest as the framework lists its own
# program there. A preset is the same state a host saves: the preset file's bytes, in the text
# form the framework's LV2 wrapper reads back from its "StateString" property
# (MemoryBlock::toBase64Encoding: the size, a dot, then six bits per character taken from the
# lowest bit up, in its own alphabet). Restoring one is exactly the plug-in's own menu loading
# that file.
set(alphabet ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+")

function(kt9w_state_text path result)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    math(EXPR characters "(${size} * 8 + 5) / 6")
    set(text "${size}.")
    set(written 0)
    set(offset 0)
    while(written LESS characters)
        set(group 0)
        foreach(shift 0 8 16)
            if(offset LESS digits)
                string(SUBSTRING "${hex}" ${offset} 2 byte)
                math(EXPR group "${group} | (0x${byte} << ${shift})")
                math(EXPR offset "${offset} + 2")
            endif()
        endforeach()
        foreach(shift 0 6 12 18)
            if(written LESS characters)
                math(EXPR index "(${group} >> ${shift}) & 63")
                string(SUBSTRING "${alphabet}" ${index} 1 character)
                string(APPEND text "${character}")
                math(EXPR written "${written} + 1")
            endif()
        endforeach()
    endwhile()
    set(${result} "${text}" PARENT_SCOPE)
endfunction()

file(GLOB presetFiles "${PRESETS}/*.rcp")
list(SORT presetFiles CASE INSENSITIVE)
list(LENGTH presetFiles presetCount)
if(presetCount EQUAL 0)
    message(FATAL_ERROR "no factory presets in ${PRESETS}")
endif()

# The manifest declares no rdf: or atom: prefix; the property's classes are written in full.
set(listed "<${URI}:StateString>
\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;
\trdfs:label \"plug-in state\" ;
\trdfs:comment \"The plug-in's whole state, as its own preset files hold it.\" ;
\trdfs:range <http://lv2plug.in/ns/ext/atom#String> .
")
foreach(path IN LISTS presetFiles)
    get_filename_component(name "${path}" NAME_WLE)
    # The name becomes a Turtle string as it is.
    if(name MATCHES "[\"\\\\]")
        message(FATAL_ERROR "${path}: a factory preset's name may not hold a quote or a backslash")
    endif()
    string(TOLOWER "${name}" slug)
    string(REGEX REPLACE "[^a-z0-9]+" "-" slug "${slug}")
    kt9w_state_text("${path}" stateText)
    string(APPEND listed "\n<${URI}:preset-${slug}>\n\ta pset:Preset ;\n\tlv2:appliesTo <${URI}> ;\n"
        "\trdfs:label \"${name}\" ;\n\tstate:state [\n\t\t<${URI}:StateString> \"${stateText}\" ;\n\t] .\n")
endforeach()

# The single program is no preset of its own: choosing it changes nothing. It goes from the LV2
# description; the framework still answers its program calls, and VST3 hosts still see it.
set(file "${MANIFEST_TTL}")
file(READ "${MANIFEST_TTL}" description)
kt9w_complete("<${URI}:preset1>
\ta pset:Preset ;
\tlv2:appliesTo <${URI}> ;
\trdfs:label \"\" ;
\tstate:state [ <${URI}:Program> \"0\"^^xsd:int ; ] .
" "${listed}")
file(WRITE "${MANIFEST_TTL}" "${description}")
