# Windowed tests (those that use the screen, windows, the clipboard, synthetic input or the
# real programs) run side by side, each in a desktop slot of its own (tests/slots/slots.sh): a
# display, a Wine prefix with its own server, an OCR service and a cloud fake. Each asks ctest
# for one slot; the slot's settings reach it through slots.sh run, which sets DISPLAY,
# WINEPREFIX, LMJ_OCR_PORT and LMJ_FAKE_PORT for that slot.

# The command prefix of a windowed test (before the program and its arguments).
set(LMJ_SLOT_RUN bash ${CMAKE_SOURCE_DIR}/tests/slots/slots.sh run ${CMAKE_BINARY_DIR})
# Their ctest properties. The cost starts them before the quick entries on a first run, before
# ctest has measured anything: the long ones then do not end up last.
set(LMJ_WINDOWED_PROPERTIES RESOURCE_GROUPS desktop:1 LABELS live COST 20)

# lmj_windowed_executable(<target> [--pristine]): the GoogleTest executable's entries run in a
# slot (--pristine: in the slot's prefix that only such tests use).
function(lmj_windowed_executable target)
  set(emulator ${LMJ_SLOT_RUN} ${ARGN} wine)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
endfunction()
