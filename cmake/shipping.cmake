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
    # Two steps, so that a copy the install left as it was gets the link anew.
    install(CODE "execute_process(
        COMMAND \"${CMAKE_OBJCOPY}\" --strip-all --remove-section=.gnu_debuglink \"${installed}\"
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=${debug_file}\" \"${installed}\"
        COMMAND_ERROR_IS_FATAL ANY)")
endfunction()
