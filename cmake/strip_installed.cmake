# Run at install time (see cdaudit_ship_stripped): strips the installed copy
# INSTALLED of all debug information and symbols and links it to DEBUG_FILE.
# objcopy stamps a PE file it writes with the current time unless
# SOURCE_DATE_EPOCH says otherwise; the copy keeps its link time instead, so
# that installing one build twice gives the same bytes.
file(READ "${INSTALLED}" pe_offset OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" pe_offset "${pe_offset}")
math(EXPR stamp_offset "0x${pe_offset} + 8")
file(READ "${INSTALLED}" stamp OFFSET ${stamp_offset} LIMIT 4 HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" stamp "${stamp}")
math(EXPR stamp "0x${stamp}")
set(ENV{SOURCE_DATE_EPOCH} ${stamp})
# Two steps, so that a copy the install left as it was gets its link anew.
execute_process(COMMAND "${OBJCOPY}" --strip-all --remove-section=.gnu_debuglink "${INSTALLED}"
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OBJCOPY}" "--add-gnu-debuglink=${DEBUG_FILE}" "${INSTALLED}"
    COMMAND_ERROR_IS_FATAL ANY)
