# The shell's tests drive the same library the executable links; the live tests also start the
# executable itself (a copy in a private folder under the build tree). The DPI layout test opens
# the setup wizard as well.
set(EXTRA_LIBS lmj_shell lmj_setup)
# The AI settings window's connection tests and the self-test runs of the executable ask the
# loopback cloud and LLM fake.
include(${CMAKE_SOURCE_DIR}/tests/sim/cloud_fake/cloud_fake.cmake)
lmj_tests_use_cloud_fake(UNIT LIVE)
