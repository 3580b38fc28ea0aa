# cdaudit_add_gtest(NAME SOURCES ... [LIBS ...] [LOCKS ...] [ENV ...] [TIMEOUT s])
# One CTest test per program; each program holds a group of related cases.
# LOCKS name shared resources (registry, the MORVO service, the capture folder)
# so that tests touching them never run at once.
function(cdaudit_add_gtest name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LOCKS;ENV" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE cdaudit_warnings GTest::gtest_main GTest::gmock ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "LC_ALL=en_US.UTF-8;${T_ENV}")
    if(T_LOCKS)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
    endif()
endfunction()

# cdaudit_add_fixture_images(NAME DIR SCRIPT [DEPENDS ...] COMMENT text)
# A target NAME that runs SCRIPT DIR once, when the script (or what it
# DEPENDS on) changes: the images real tools make for the tests that read DIR.
function(cdaudit_add_fixture_images name dir script)
    cmake_parse_arguments(F "" "COMMENT" "DEPENDS" ${ARGN})
    add_custom_command(OUTPUT ${dir}/made
        COMMAND ${script} ${dir}
        COMMAND ${CMAKE_COMMAND} -E touch ${dir}/made
        DEPENDS ${script} ${F_DEPENDS}
        COMMENT "${F_COMMENT}")
    add_custom_target(${name} ALL DEPENDS ${dir}/made)
endfunction()
