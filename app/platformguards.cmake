# What keeps an update from being cut short by the computer it runs on: the keep-awake request
# (held by the task driver), the one-updater-at-a-time lock (taken by both programs), vqn-update's
# shutdown block (the window has its own below) and the computer's shared folder, where the lock and
# the journal of unfinished updates are kept.
add_library(vqn_platformguards STATIC
    platformguards/consoleshutdownblock.cpp platformguards/consoleshutdownblock.h
    platformguards/keepawakerequest.cpp platformguards/keepawakerequest.h
    platformguards/sharedfolder.cpp platformguards/sharedfolder.h
    platformguards/shutdownreason.cpp platformguards/shutdownreason.h
    platformguards/singleinstancelock.cpp platformguards/singleinstancelock.h)
vqn_public_headers(vqn_platformguards FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/platformguards
                   HEADERS consoleshutdownblock.h keepawakerequest.h sharedfolder.h shutdownreason.h
                           singleinstancelock.h)
target_link_libraries(vqn_platformguards PUBLIC Qt5::Core)
if(WIN32)
    # The shared folder: where it is (shell32) and its access list (advapi32).
    target_link_libraries(vqn_platformguards PRIVATE shell32 advapi32)
else()
    target_link_libraries(vqn_platformguards PUBLIC vqn_platform)
endif()
vqn_warnings(vqn_platformguards)

# The window's part: log-off and shutdown wait during the update, and the taskbar button shows
# its progress.
add_library(vqn_windowguards STATIC
    platformguards/shutdownblock.cpp platformguards/shutdownblock.h
    platformguards/taskbarprogress.cpp platformguards/taskbarprogress.h
    platformguards/updatewindowguards.cpp platformguards/updatewindowguards.h)
vqn_public_headers(vqn_windowguards FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/platformguards HEADERS updatewindowguards.h)
target_link_libraries(vqn_windowguards PUBLIC vqn_taskdriver Qt5::Widgets)
if(WIN32)
    target_link_libraries(vqn_windowguards PRIVATE ole32 uuid)
endif()
set_target_properties(vqn_windowguards PROPERTIES AUTOMOC ON)
vqn_warnings(vqn_windowguards)
