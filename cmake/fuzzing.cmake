# Native build of the portable cores with sanitizers, for libFuzzer targets.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "the fuzz preset needs clang")
endif()
set(CDAUDIT_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(${CDAUDIT_SANITIZE} -fsanitize=fuzzer-no-link)
add_link_options(-fsanitize=address,undefined)

# cdaudit_add_fuzzer(NAME SOURCES ... [LIBS ...] [CORPUS dir] [SECONDS n])
# Builds a libFuzzer target and adds two tests: one replays the saved corpus
# (every crash once found is kept there), one fuzzes for a bounded time.
function(cdaudit_add_fuzzer name)
    cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE cdaudit_warnings ${F_LIBS})
    if(NOT F_SECONDS)
        set(F_SECONDS 20)
    endif()
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    if(F_CORPUS)
        add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${F_CORPUS})
        add_test(NAME ${name}_fuzz COMMAND bash -c
            "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}' '${F_CORPUS}'")
    else()
        add_test(NAME ${name}_fuzz COMMAND bash -c
            "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}'")
    endif()
    set_tests_properties(${name}_fuzz PROPERTIES TIMEOUT 600)
endfunction()
