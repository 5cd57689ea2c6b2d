# qln_bootreader_host: the boot stub's directory reader and boot decision,
# compiled for the host (and for Windows) from the firmware's own sources;
# API in firmware/qln_host.h. Used by blockcheck and the boot stub's tests.
add_library(qln_bootreader_host STATIC
    ${PROJECT_SOURCE_DIR}/firmware/qln_boot_reader.cpp
    ${PROJECT_SOURCE_DIR}/firmware/qln_boot.cpp
    ${PROJECT_SOURCE_DIR}/firmware/qln_host.cpp)
target_compile_definitions(qln_bootreader_host PUBLIC QLN_HOST)
target_include_directories(qln_bootreader_host PUBLIC ${PROJECT_SOURCE_DIR}/firmware)
target_link_libraries(qln_bootreader_host PUBLIC qln_common)
