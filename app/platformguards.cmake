# What keeps an update from being cut short by the computer it runs on: the keep-awake request
# (held by the task driver) and the one-updater-at-a-time lock (taken by both programs).
add_library(vqn_platformguards STATIC
    platformguards/keepawakerequest.cpp platformguards/keepawakerequest.h
    platformguards/singleinstancelock.cpp platformguards/singleinstancelock.h)
target_include_directories(vqn_platformguards PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/platformguards)
target_link_libraries(vqn_platformguards PUBLIC Qt5::Core)
if(NOT WIN32)
    target_link_libraries(vqn_platformguards PUBLIC vqn_platform)
endif()
vqn_warnings(vqn_platformguards)
