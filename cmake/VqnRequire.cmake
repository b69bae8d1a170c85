# A dependency the build cannot do without: found, or the configure stops and names the Debian
# package that brings it (scripts/install-deps.sh installs them all).
#
#   vqn_require(PACKAGE DEBIAN_PACKAGE [find_package arguments...])
macro(vqn_require package debian_package)
    find_package(${package} ${ARGN} QUIET)
    if(NOT ${package}_FOUND)
        message(FATAL_ERROR "${package} ${ARGN} not found: install the Debian package ${debian_package} "
                            "(bash scripts/install-deps.sh installs everything the build needs)")
    endif()
endmacro()
