# vqn-updater: the updater window and the program's entry.
# The window needs the engine; the program also needs the compiled-in resources and, off
# Windows, the virtual device that stands in for the vendor driver.

add_library(vqn_updaterdlg STATIC updaterdlg.cpp updaterdlg.h updaterdlg.ui
            autostartswitch.cpp autostartswitch.h highdpipolicy.cpp highdpipolicy.h
            windowaccessibility.cpp windowaccessibility.h)
target_include_directories(vqn_updaterdlg PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vqn_updaterdlg PUBLIC vqn_taskdriver vqn_windowguards vqn_engine Qt5::Widgets)
set_target_properties(vqn_updaterdlg PROPERTIES AUTOMOC ON AUTOUIC ON)
vqn_warnings(vqn_updaterdlg)

set(VQN_UPDATER_NEEDS vqn_resources)
if(NOT WIN32)
    list(APPEND VQN_UPDATER_NEEDS vqn_virtualdevice)
endif()

add_executable(vqn-updater main.cpp)
target_link_libraries(vqn-updater PRIVATE vqn_updaterdlg ${VQN_UPDATER_NEEDS})
if(WIN32)
    set_target_properties(vqn-updater PROPERTIES WIN32_EXECUTABLE ON)
    target_link_libraries(vqn-updater PRIVATE vqn_qt_plugins) # the static Qt's plugins
    # What users get: the static Qt's symbols would nearly double the file.
    target_link_options(vqn-updater PRIVATE $<$<CONFIG:Release>:-s>)
    vqn_add_windows_resources(vqn-updater DESCRIPTION "VQ-N Firmware Updater")
endif()
vqn_warnings(vqn-updater)
