# Where the loopback cloud/LLM fake listens for this build tree. Included by the fixture that
# starts it (tests/sim/cloud_fake) and by every test folder whose tests talk to it.
# The default port is derived from the build folder so that several build trees can run their
# tests at the same time; set LMJ_FAKE_PORT to pin it.
if(NOT DEFINED LMJ_FAKE_PORT)
  string(MD5 _lmj_build_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${_lmj_build_hash}" 0 4 _lmj_hex)
  math(EXPR _lmj_port "18000 + (0x${_lmj_hex} % 2000)" OUTPUT_FORMAT DECIMAL)
  set(LMJ_FAKE_PORT ${_lmj_port} CACHE STRING "TCP port of the loopback cloud/LLM fake for tests")
endif()
set(LMJ_FAKE_SCRIPT ${CMAKE_SOURCE_DIR}/tests/sim/cloud_fake/cloud_fake.py)
set(LMJ_FAKE_PIDFILE ${CMAKE_BINARY_DIR}/cloud_fake.pid)

# For a test folder's tests.cmake: its tests talk to the fake (they get its port as LMJ_FAKE_PORT
# in their environment and need the cloud_fake fixture; a windowed test in a desktop slot gets
# the slot's own fake instead). UNIT and/or LIVE say which of the folder's executables do.
macro(lmj_tests_use_cloud_fake)
  foreach(_lmj_kind ${ARGN})
    list(APPEND ${_lmj_kind}_PROPERTIES FIXTURES_REQUIRED cloud_fake ENVIRONMENT LMJ_FAKE_PORT=${LMJ_FAKE_PORT})
  endforeach()
endmacro()
