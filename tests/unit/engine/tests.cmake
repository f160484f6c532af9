# The engine's tests reach the cloud through the loopback fake that the cloud_fake fixture
# starts; its port reaches them as LMJ_FAKE_PORT.
include(${CMAKE_SOURCE_DIR}/tests/sim/cloud_fake/cloud_fake.cmake)
lmj_tests_use_cloud_fake(UNIT LIVE)
