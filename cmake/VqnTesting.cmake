# A cross build runs its tests through its emulator (Wine); the 32-bit Windows build has one only
# in the emulated PC or when given a Wine that runs 32-bit code.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "The tests of this ${CMAKE_SYSTEM_PROCESSOR} Windows build run in the emulated PC: "
                        "pass -DVQN_GUEST=ON (scripts/windows/run-tests.sh --arch i686 does), or "
                        "-DVQN_WINE=<the loader of a Wine that runs 32-bit code>, or -DVQN_BUILD_TESTS=OFF")
endif()

# How many times slower than our build machines the tests' programs run: the emulated PC runs them
# several times slower. Each test's limit grows by it, and so do the time-outs and the bounds on a
# hung run in its tables (VQN_TIMEOUT_SCALE in its environment).
set(VQN_TEST_SLOWDOWN 1 CACHE STRING "How many times slower than a build machine the tests run (the emulated PC: 4)")

# vqn_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [TIMEOUT seconds] [COST seconds] [LABELS l1 l2])
# Every test is a Qt Test executable run on the offscreen platform. COST: about how long a long
# test runs, so that ctest starts it first and the short ones fill the time beside it.
function(vqn_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    vqn_warnings(${name})
    if(WIN32)
        # The static Qt's plugins. Wine hands the program no QT_QPA_PLATFORM, so tests show their
        # windows on the Windows platform (Xvfb).
        target_link_libraries(${name} PRIVATE vqn_qt_plugins)
        if(TARGET vqn_qt_test_plugins)
            target_link_libraries(${name} PRIVATE vqn_qt_test_plugins)
        endif()
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${VQN_TEST_SLOWDOWN}")
    # Qt Test's own limit on one test function (5 minutes) grows alike.
    math(EXPR function_limit_ms "300000 * ${VQN_TEST_SLOWDOWN}")
    # The computer's journal of unfinished updates and the user's data folder, of the test's own (on
    # Linux): no test may read or leave a record in another's or the computer's.
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.data;VQN_JOURNAL_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}.journal;VQN_TIMEOUT_SCALE=${VQN_TEST_SLOWDOWN};QTEST_FUNCTION_TIMEOUT=${function_limit_ms}")
    if(T_COST)
        set_tests_properties(${name} PROPERTIES COST ${T_COST})
    endif()
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()
