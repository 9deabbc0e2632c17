# JUCE is built with our fixes to its own code, which 'tools/vorn setup' applies and records
# in the tree's marker, one line per patch with its checksum. A tree without them, or with an
# older set, would build the faults they mend into both deliverables.
set(patchFolder "${PROJECT_SOURCE_DIR}/tools/juce-patches")
file(GLOB patches RELATIVE "${patchFolder}" CONFIGURE_DEPENDS "${patchFolder}/*.patch")
list(SORT patches)
set(expected "")
foreach(patch IN LISTS patches)
    file(SHA256 "${patchFolder}/${patch}" hash)
    string(APPEND expected "${hash}  ${patch}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patchFolder}/${patch}")
endforeach()

set(marker "${VORN_JUCE_DIR}/.vorn-patches")
set(recorded "")
if(EXISTS "${marker}")
    file(READ "${marker}" recorded)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${marker}")
endif()
if(NOT recorded STREQUAL expected)
    message(FATAL_ERROR "JUCE in '${VORN_JUCE_DIR}' lacks Vorn's patches to it (tools/juce-patches). "
        "Run 'tools/vorn setup' (with VORN_CACHE naming the folder that holds it, if that is not "
        "~/.cache/vorn), which applies them.")
endif()
