# The fetch and download tests talk to the loopback update server that the update_server
# fixture starts (tests/sim/update_server); its ports and the folder of its test CA reach the
# tests as compile definitions.
include(${CMAKE_SOURCE_DIR}/tests/sim/update_server/update_server.cmake)
if(NOT TARGET lmj_update_server_info)
  lmj_wine_path(_lmj_certs_wine ${LMJ_UPDATE_CERTS})
  add_library(lmj_update_server_info INTERFACE)
  target_compile_definitions(lmj_update_server_info INTERFACE LMJ_UPDATE_PORT=${LMJ_UPDATE_PORT}
    LMJ_UPDATE_TLS_PORT=${LMJ_UPDATE_TLS_PORT} LMJ_UPDATE_UNTRUSTED_PORT=${LMJ_UPDATE_UNTRUSTED_PORT}
    LMJ_UPDATE_CERTS_W=L\"${_lmj_certs_wine}\")
endif()
set(EXTRA_LIBS lmj_update_server_info)
set(UNIT_PROPERTIES FIXTURES_REQUIRED update_server)
# The end-to-end update runs the assistant and its newer build (LmjCsAssistant_next) as
# programs: the live tests need both built and the server running.
set(LIVE_PROPERTIES FIXTURES_REQUIRED update_server)
cmake_language(DEFER CALL add_dependencies live_update LmjCsAssistant LmjCsAssistant_next)
