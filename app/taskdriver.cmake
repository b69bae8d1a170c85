# The update task driver under both front ends: the tasks, what each outcome means, the texts
# and the version rows. No widgets.
add_library(vqn_taskdriver STATIC
    taskdriver/updatetaskdriver.cpp taskdriver/updatetaskdriver.h
    taskdriver/updatetexts.cpp taskdriver/updatetexts.h
    taskdriver/driverbitnesstexts.cpp taskdriver/driverbitnesstexts.h
    taskdriver/versionrows.cpp taskdriver/versionrows.h
    taskdriver/updatejournal.cpp taskdriver/updatejournal.h
    taskdriver/journalrecord.cpp taskdriver/journalrecord.h
    taskdriver/journalstorage.h
    taskdriver/journalfolder.cpp taskdriver/journalfolder.h
    taskdriver/nofollowfile.cpp taskdriver/nofollowfile.h)
vqn_public_headers(vqn_taskdriver FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/taskdriver HEADERS updatetaskdriver.h updatetexts.h updatejournal.h)
target_link_libraries(vqn_taskdriver PUBLIC vqn_engine vqn_platformguards vqn_buildfacts Qt5::Core)
set_target_properties(vqn_taskdriver PROPERTIES AUTOMOC ON)
vqn_warnings(vqn_taskdriver)
