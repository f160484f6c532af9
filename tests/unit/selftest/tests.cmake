# The reply self-test asks the loopback cloud fake; its port reaches the tests as LMJ_FAKE_PORT.
include(${CMAKE_SOURCE_DIR}/tests/sim/cloud_fake/cloud_fake.cmake)
lmj_tests_use_cloud_fake(UNIT LIVE)
