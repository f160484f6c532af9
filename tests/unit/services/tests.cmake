# The service tests talk to the loopback cloud/LLM fake that the cloud_fake fixture starts
# (tests/sim/cloud_fake); its port reaches the tests as LMJ_FAKE_PORT.
include(${CMAKE_SOURCE_DIR}/tests/sim/cloud_fake/cloud_fake.cmake)
if(NOT TARGET lmj_cloud_fake_port)
  add_library(lmj_cloud_fake_port INTERFACE)
  target_compile_definitions(lmj_cloud_fake_port INTERFACE LMJ_FAKE_PORT=${LMJ_FAKE_PORT})
endif()
set(EXTRA_LIBS lmj_cloud_fake_port)
set(UNIT_PROPERTIES FIXTURES_REQUIRED cloud_fake)
