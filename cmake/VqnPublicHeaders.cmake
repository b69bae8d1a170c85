# vqn_public_headers(target [FOLDER dir] HEADERS h1 h2 ...)
# The headers of a library that other layers may include. The library's own folder is a private
# include path; other targets see a generated folder that holds one forwarding header per public
# header, so a front end cannot reach a layer's internals by name. A public header still includes
# its private neighbours, as those are found beside it.
function(vqn_public_headers target)
    cmake_parse_arguments(P "" "FOLDER" "HEADERS" ${ARGN})
    if(NOT P_FOLDER)
        set(P_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set(public_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_public)
    foreach(header ${P_HEADERS})
        file(CONFIGURE OUTPUT ${public_dir}/${header}
             CONTENT "#include \"${P_FOLDER}/${header}\" // generated: this header is public\n")
    endforeach()
    target_include_directories(${target} PUBLIC ${public_dir} PRIVATE ${P_FOLDER})
endfunction()

# The tests, fuzzers and benchmarks look inside every layer.
set(VQN_LAYER_FOLDERS
    ${PROJECT_SOURCE_DIR}/updatefile ${PROJECT_SOURCE_DIR}/devicelink ${PROJECT_SOURCE_DIR}/engine
    ${PROJECT_SOURCE_DIR}/virtualdevice ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/app/taskdriver
    ${PROJECT_SOURCE_DIR}/app/cli ${PROJECT_SOURCE_DIR}/app/platformguards ${PROJECT_SOURCE_DIR}/tools)
