# vqn-update: the headless command-line updater on the same engine as the window.
# The console pieces (options, progress, version rows, Ctrl-C, log filter, the writer thread) build
# on their own;
# the flow and the program need the engine, the update data and, off Windows, the virtual device.
add_library(vqn_cli_console STATIC
    cli/clioptions.cpp cli/clioptions.h
    cli/progressreporter.cpp cli/progressreporter.h
    cli/interruptwatcher.cpp cli/interruptwatcher.h
    cli/debugfilter.cpp cli/debugfilter.h
    cli/consolewriter.cpp cli/consolewriter.h)
target_include_directories(vqn_cli_console PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli)
target_link_libraries(vqn_cli_console PUBLIC vqn_updatefile Qt5::Core)
set_target_properties(vqn_cli_console PROPERTIES AUTOMOC ON)
vqn_warnings(vqn_cli_console)

add_library(vqn_cli STATIC
    cli/updateflow.cpp cli/updateflow.h
    cli/consoleview.cpp cli/consoleview.h
    cli/forgetunfinished.cpp cli/forgetunfinished.h)
target_include_directories(vqn_cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli)
target_link_libraries(vqn_cli PUBLIC vqn_cli_console vqn_taskdriver vqn_engine Qt5::Core)
set_target_properties(vqn_cli PROPERTIES AUTOMOC ON)
vqn_warnings(vqn_cli)

add_executable(vqn-update cli/vqnupdate.cpp)
target_link_libraries(vqn-update PRIVATE vqn_cli vqn_resources)
if(NOT WIN32)
    target_link_libraries(vqn-update PRIVATE vqn_virtualdevice)
else()
    target_link_options(vqn-update PRIVATE $<$<CONFIG:Release>:-s>)
    vqn_add_windows_resources(vqn-update DESCRIPTION "VQ-N Firmware Updater, command line")
endif()
vqn_warnings(vqn-update)
