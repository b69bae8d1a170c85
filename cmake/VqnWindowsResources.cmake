# Windows resources of the shipped programs: the icon (made at build time from
# resources/icon.png at 16, 24, 32, 48 and 256 px with ImageMagick), the version information
# and the application manifest, compiled by windres. Off Windows the function does nothing.
#
#   vqn_add_windows_resources(TARGET DESCRIPTION "what Explorer shows as the file's description")
#
# Product name, copyright line and commit are the build facts of VqnBuildFacts.cmake, the
# version is the project's.

if(NOT WIN32)
    function(vqn_add_windows_resources)
    endfunction()
    return()
endif()

enable_language(RC)

find_program(VQN_IMAGEMAGICK_CONVERT NAMES convert-im6.q16 convert-im6 convert REQUIRED)

# One icon for both programs. Stripped of metadata and date chunks: the same bytes every build.
set(VQN_WINDOWS_ICON ${PROJECT_BINARY_DIR}/resources/windows/vqn.ico)
set(vqn_icon_source ${PROJECT_SOURCE_DIR}/resources/icon.png)
add_custom_command(OUTPUT ${VQN_WINDOWS_ICON}
    COMMAND ${VQN_IMAGEMAGICK_CONVERT} ${vqn_icon_source} -strip -define png:exclude-chunks=date,time
            -define icon:auto-resize=256,48,32,24,16 ${VQN_WINDOWS_ICON}
    DEPENDS ${vqn_icon_source}
    COMMENT "Windows icon from resources/icon.png"
    VERBATIM)
add_custom_target(vqn_windows_icon DEPENDS ${VQN_WINDOWS_ICON})

function(vqn_add_windows_resources target)
    cmake_parse_arguments(R "" "DESCRIPTION" "" ${ARGN})
    set(VQN_RC_PROGRAM ${target})
    set(VQN_RC_DESCRIPTION "${R_DESCRIPTION}")
    set(VQN_RC_PRODUCT "${VQN_PRODUCT_NAME}")
    set(VQN_RC_COMPANY "${VQN_COPYRIGHT_HOLDER}")
    set(VQN_RC_COPYRIGHT "${VQN_COPYRIGHT_LINE}")
    # The manifest names the program's own architecture: Windows refuses to start a program whose
    # manifest names another.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(VQN_RC_ARCHITECTURE x86)
    else()
        set(VQN_RC_ARCHITECTURE amd64)
    endif()
    set(VQN_RC_VERSION ${PROJECT_VERSION})
    set(VQN_RC_VERSION_DOTS ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
    set(VQN_RC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
    if(VQN_SOURCE_COMMIT STREQUAL "")
        set(VQN_RC_COMMENTS "Development build")
    else()
        set(VQN_RC_COMMENTS "Built from commit ${VQN_SOURCE_COMMIT}")
    endif()
    set(dir ${PROJECT_BINARY_DIR}/resources/windows)
    set(VQN_RC_ICON ${VQN_WINDOWS_ICON})
    set(VQN_RC_MANIFEST ${dir}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.manifest.in ${VQN_RC_MANIFEST} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/resources/windows/program.rc.in ${dir}/${target}.rc @ONLY)
    # windres reads the icon and the manifest; the build does not see that by itself.
    set_source_files_properties(${dir}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${VQN_WINDOWS_ICON};${VQN_RC_MANIFEST}")
    target_sources(${target} PRIVATE ${dir}/${target}.rc)
    set_target_properties(${target} PROPERTIES VQN_FILE_DESCRIPTION "${R_DESCRIPTION}")
    add_dependencies(${target} vqn_windows_icon)
endfunction()
