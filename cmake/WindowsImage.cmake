# tolvane_windows_image(TARGET): the conventions of a Windows component for a
# program or DLL of the project: ASLR and DEP (high-entropy ASLR on x64), a
# CodeView debug record whose signature is the build id, and no link
# timestamp, so that a rebuild of the same sources gives the same bytes.
function(tolvane_windows_image target)
    target_link_options(${target} PRIVATE
        -Wl,--dynamicbase -Wl,--nxcompat
        -Wl,--build-id -Wl,--no-insert-timestamp)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
    endif()
endfunction()
