# qln_agent_host: the update agent's image receiver compiled for the host
# from the firmware's own sources, over a flash buffer (firmware/agent/
# qln_agent_host.h), with the host build of the directory reader. Used by
# blocksend, which checks an image as the device will, and by the tests.
add_library(qln_agent_host STATIC
    ${PROJECT_SOURCE_DIR}/firmware/agent/qln_receiver.cpp
    ${PROJECT_SOURCE_DIR}/firmware/agent/qln_agent_host.cpp)
target_include_directories(qln_agent_host PUBLIC ${PROJECT_SOURCE_DIR}/firmware/agent)
target_link_libraries(qln_agent_host PUBLIC qln_bootreader_host qln_common)
