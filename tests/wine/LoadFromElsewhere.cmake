# Runs the host that loads z8055.dll from another folder, under Wine, on a simulated board of
# its own: it must read analog input 1 (128), Z8055d.dll being found beside z8055.dll.
string(REPLACE "/" "\\" library "Z:${LIBRARY}")
string(REPLACE "/" "\\" state "Z:${STATE}")
set(ENV{Z8055_SIM_STATE} "${state}")
execute_process(COMMAND ${EMULATOR} ${HOST} "${library}" OUTPUT_VARIABLE out RESULT_VARIABLE status
                TIMEOUT 120)
string(STRIP "${out}" out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "128")
  message(FATAL_ERROR "the host loading z8055.dll from another folder printed '${out}' (${status})")
endif()
message(STATUS "z8055.dll loaded from another folder reads 128")
