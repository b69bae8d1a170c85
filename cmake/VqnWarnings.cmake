# Warnings are errors in our own code; third-party headers come in as system includes.
function(vqn_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                                                 -Woverloaded-virtual -Werror)
    endif()
endfunction()
