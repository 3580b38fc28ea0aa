# cdaudit_ship_stripped(TARGET)
# The installed (and so the packaged) copy of TARGET carries no debug
# information: each build keeps it beside the program as TARGET_FILE.debug,
# and the installed copy names that file in its .gnu_debuglink section (with
# its checksum), where gdb and winedbg look for it. The build's own copy stays
# whole, for the tests' backtraces. Call after TARGET's install(TARGETS ...).
function(cdaudit_ship_stripped target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
        VERBATIM)
    set(debug_file "$<TARGET_FILE:${target}>.debug")
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
    install(CODE "set(INSTALLED \"${installed}\")
        set(DEBUG_FILE \"${debug_file}\")
        set(OBJCOPY \"${CMAKE_OBJCOPY}\")
        include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/strip_installed.cmake\")")
endfunction()
