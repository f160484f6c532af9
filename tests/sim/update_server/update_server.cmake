# Where the loopback update server listens for this build tree (plain HTTP, HTTPS with the
# test CA, HTTPS with an untrusted certificate), and where its test certificates live.
# Included by the fixture that starts it (tests/sim/update_server) and by the tests that talk
# to it. The ports are derived from the build folder so several build trees can test at once.
if(NOT DEFINED LMJ_UPDATE_PORT)
  string(MD5 _lmj_build_hash "update:${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${_lmj_build_hash}" 0 4 _lmj_hex)
  math(EXPR _lmj_port "20000 + (0x${_lmj_hex} % 600) * 3" OUTPUT_FORMAT DECIMAL)
  set(LMJ_UPDATE_PORT ${_lmj_port} CACHE STRING "TCP port of the loopback update server (plain HTTP)")
endif()
math(EXPR LMJ_UPDATE_TLS_PORT "${LMJ_UPDATE_PORT} + 1" OUTPUT_FORMAT DECIMAL)
math(EXPR LMJ_UPDATE_UNTRUSTED_PORT "${LMJ_UPDATE_PORT} + 2" OUTPUT_FORMAT DECIMAL)
set(LMJ_UPDATE_SCRIPT ${CMAKE_SOURCE_DIR}/tests/sim/update_server/update_server.py)
set(LMJ_UPDATE_PIDFILE ${CMAKE_BINARY_DIR}/update_server.pid)
set(LMJ_UPDATE_CERTS ${CMAKE_BINARY_DIR}/update_certs)
