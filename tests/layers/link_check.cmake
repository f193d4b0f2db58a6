# The layer link check at work (cmake -DBUILD=DIR -P link_check.cmake): tests/layers/upward.cpp
# checked as a unit above the shell links; checked as a unit of the platform layer, its call up
# into the shell must fail the link, named as an undefined reference.
function(build target result output)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${result} ${code} PARENT_SCOPE)
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

build(layer_upward_above_shell_link_check code out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the unit above the shell did not link:\n${out}")
endif()

build(layer_upward_in_platform_link_check code out)
if(code EQUAL 0)
    message(FATAL_ERROR "the platform unit that calls into the shell linked:\n${out}")
endif()
if(NOT out MATCHES "undefined (reference to|symbol)[^\n]*local_clock_refresh")
    message(FATAL_ERROR "the platform unit failed, but not on its call into the shell:\n${out}")
endif()
