# The update agent (qln_agent.h) as the library qln_agent for an application,
# on top of the boot check (firmware/bootcheck.cmake, included first). The
# host build of its receiver is cmake/agent_host.cmake.
set(QLN_AGENT_DIR ${CMAKE_CURRENT_LIST_DIR})

# Target qln_agent, once per project.
function(qln_agent_library)
    qln_arm_library(qln_agent SOURCES
        ${QLN_AGENT_DIR}/qln_agent.cpp
        ${QLN_AGENT_DIR}/qln_receiver.cpp
        ${QLN_AGENT_DIR}/qln_flash_fpec.cpp)
    target_include_directories(qln_agent PUBLIC ${QLN_AGENT_DIR})
    target_link_libraries(qln_agent PUBLIC qln_bootcheck)
endfunction()
