# cdaudit_version_resource(TARGET DESCRIPTION)
# Gives TARGET a VERSIONINFO resource: file and product version from the
# project's VERSION (the one place it is set), the company, product and file
# description, and the file's own name as its original name.
enable_language(RC)

foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
        set(CDAUDIT_VERSION_${part} 0)
    else()
        set(CDAUDIT_VERSION_${part} ${PROJECT_VERSION_${part}})
    endif()
endforeach()
set(CDAUDIT_VERSION_TEXT
    "${CDAUDIT_VERSION_MAJOR}.${CDAUDIT_VERSION_MINOR}.${CDAUDIT_VERSION_PATCH}.${CDAUDIT_VERSION_TWEAK}")
set(CDAUDIT_COMPANY "Ostrel")
set(CDAUDIT_PRODUCT "Harlune CD audit")
# What tests and programs compare the resources with.
set(CDAUDIT_VERSION_DEFINITIONS
    CDAUDIT_VERSION_MAJOR=${CDAUDIT_VERSION_MAJOR} CDAUDIT_VERSION_MINOR=${CDAUDIT_VERSION_MINOR}
    CDAUDIT_VERSION_PATCH=${CDAUDIT_VERSION_PATCH} CDAUDIT_VERSION_TWEAK=${CDAUDIT_VERSION_TWEAK}
    CDAUDIT_VERSION_TEXT="${CDAUDIT_VERSION_TEXT}" CDAUDIT_COMPANY="${CDAUDIT_COMPANY}"
    CDAUDIT_PRODUCT="${CDAUDIT_PRODUCT}")

function(cdaudit_version_resource target description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(file_type VFT_DLL)
    else()
        set(file_type VFT_APP)
    endif()
    set(numbers
        "${CDAUDIT_VERSION_MAJOR},${CDAUDIT_VERSION_MINOR},${CDAUDIT_VERSION_PATCH},${CDAUDIT_VERSION_TWEAK}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    file(GENERATE OUTPUT ${rc} CONTENT "#include <winver.h>
VS_VERSION_INFO VERSIONINFO
FILEVERSION ${numbers}
PRODUCTVERSION ${numbers}
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE ${file_type}
FILESUBTYPE VFT2_UNKNOWN
BEGIN
    BLOCK \"StringFileInfo\"
    BEGIN
        BLOCK \"040904B0\"
        BEGIN
            VALUE \"CompanyName\", \"${CDAUDIT_COMPANY}\"
            VALUE \"FileDescription\", \"${description}\"
            VALUE \"FileVersion\", \"${CDAUDIT_VERSION_TEXT}\"
            VALUE \"InternalName\", \"$<TARGET_FILE_BASE_NAME:${target}>\"
            VALUE \"OriginalFilename\", \"$<TARGET_FILE_NAME:${target}>\"
            VALUE \"ProductName\", \"${CDAUDIT_PRODUCT}\"
            VALUE \"ProductVersion\", \"${CDAUDIT_VERSION_TEXT}\"
        END
    END
    BLOCK \"VarFileInfo\"
    BEGIN
        VALUE \"Translation\", 0x409, 1200
    END
END
")
    target_sources(${target} PRIVATE ${rc})
endfunction()
