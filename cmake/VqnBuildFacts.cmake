# The facts of a build, defined once: version (the project's), product name, copyright line and
# the commit a release is built from. The code reads them from the generated header
# buildfacts.h (target vqn_buildfacts); the Windows version information is made from the same
# variables (VqnWindowsResources.cmake).
set(VQN_SOURCE_COMMIT "" CACHE STRING "Commit id embedded in the programs' version information")

set(VQN_PRODUCT_NAME "VQ-N Firmware Updater")
set(VQN_COPYRIGHT_YEAR 2026)
set(VQN_COPYRIGHT_HOLDER "VQ-N Firmware Updater developers")
# If it holds a full stop, the About box breaks the line after the first one.
set(VQN_COPYRIGHT_LINE "Copyright (C) ${VQN_COPYRIGHT_YEAR} ${VQN_COPYRIGHT_HOLDER}. All rights reserved.")

foreach(fact VQN_PRODUCT_NAME VQN_COPYRIGHT_LINE VQN_SOURCE_COMMIT)
    if("${${fact}}" MATCHES "[\"\\\\]")
        message(FATAL_ERROR "${fact} must hold no quotes or backslashes: it becomes a C string")
    endif()
endforeach()

# Global, for the test that reads them back out of the Windows programs.
set(VQN_APPLICATION_NAME "${VQN_PRODUCT_NAME}" CACHE INTERNAL "")
set(VQN_COPYRIGHT_LINE "${VQN_COPYRIGHT_LINE}" CACHE INTERNAL "")
set(VQN_COPYRIGHT_HOLDER "${VQN_COPYRIGHT_HOLDER}" CACHE INTERNAL "")

set(vqn_buildfacts_dir ${PROJECT_BINARY_DIR}/generated/buildfacts)
configure_file(${CMAKE_CURRENT_LIST_DIR}/buildfacts.h.in ${vqn_buildfacts_dir}/buildfacts.h @ONLY)
add_library(vqn_buildfacts INTERFACE)
target_include_directories(vqn_buildfacts INTERFACE ${vqn_buildfacts_dir})
