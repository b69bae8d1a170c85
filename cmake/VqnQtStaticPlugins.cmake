# vqn_qt_plugins: the static Qt's default plugins (the Windows platform, the Vista style and the
# image formats the Qt build has) for the Windows programs and tests.
# Qt hands each plugin's Q_IMPORT_PLUGIN source to every target that links Qt5::Gui, so each of
# the fifty-odd test programs compiled the same files again; here they are compiled once. A
# program that shows a window links vqn_qt_plugins.
if(WIN32)
    add_library(vqn_qt_plugins OBJECT)
    foreach(plugin ${Qt5Gui_PLUGINS} ${Qt5Widgets_PLUGINS})
        get_target_property(extends ${plugin} QT_PLUGIN_EXTENDS)
        get_target_property(import_source ${plugin} INTERFACE_SOURCES)
        if(extends OR NOT import_source)
            continue() # not one of the plugins Qt links by default
        endif()
        target_sources(vqn_qt_plugins PRIVATE ${import_source})
        set_property(TARGET ${plugin} PROPERTY INTERFACE_SOURCES "")
        target_link_libraries(vqn_qt_plugins PUBLIC ${plugin})
    endforeach()
endif()

# vqn_qt_test_plugins: the offscreen platform as well, for the tests only (the programs carry the
# Windows platform alone), for a Wine whose windows do not paint (a WoW64 Wine 8.0's).
if(WIN32 AND TARGET Qt5::QOffscreenIntegrationPlugin)
    add_library(vqn_qt_test_plugins OBJECT)
    get_target_property(import_source Qt5::QOffscreenIntegrationPlugin INTERFACE_SOURCES)
    target_sources(vqn_qt_test_plugins PRIVATE ${import_source})
    set_property(TARGET Qt5::QOffscreenIntegrationPlugin PROPERTY INTERFACE_SOURCES "")
    target_link_libraries(vqn_qt_test_plugins PUBLIC Qt5::QOffscreenIntegrationPlugin)
endif()
