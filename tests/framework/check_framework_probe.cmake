# Runs framework_probe on a short sequence of steps and compares what it prints with
# framework_probe_expected.txt (line ends normalised).
#   cmake -DRUNNER=<wine-run.sh> -DPROBE=<framework_probe.exe> -DEXPECTED=<file> -P this
set(steps
  Initialize TCPIP::h1::INSTR "Simulate=true, DriverSetup=Model=abc, Slots=(3)"
  Item:Counter " ch2 " Item:Counter CH9 Name:Dac 2 Name:Dio 17 Count:Dio
  put_InterchangeCheck=true put_Simulate=false put_Cache=false
  Initialize TCPIP::h2::INSTR "Cache=true"
  Close Close Count:Dio
  Initialize TCPIP::h1::INSTR "Simulate=yes"
  Initialize TCPIP::h1::INSTR " =1"
  Initialize TCPIP::h1::INSTR "InterchangeCheck=1"
  Initialize:Reset TCPIP::h1::INSTR "QueryInstrStatus=true"
  Initialize:IdQuery:Reset TCPIP::h3::INSTR "DriverSetup=NumPhases:2"
  Close)
execute_process(COMMAND ${RUNNER} ${PROBE} ${steps}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" output "${output}")
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 0 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "framework_probe exited with ${status}; it printed:\n${output}\n"
                      "expected:\n${expected}\nerrors:\n${errors}")
endif()
