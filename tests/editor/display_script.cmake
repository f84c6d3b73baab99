# The virtual display script itself (tools/with-display.sh), with a real Xvfb, twm and watchdog. Each
# case starts displays of its own, so none waits for the editor cases' shared one. A case runs a table of
# faults, each row with its own hang limit (50 s at most): the time-out only ends a hang of them all.
find_program (RFENZO_PYTHON python3 REQUIRED)
foreach (rfenzo_display_case AWindowMappedWithoutAPositionLeavesTheDisplayAnswering
                             ADisplayThatStopsAnsweringEndsTheRunWithOneLine
                             AStartThatFailsLeavesNoProcessOfItsOwn
                             ADisplayStoppedAtAnyMomentLeavesNothingOfItsOwn)
    add_test (NAME DisplayScript.${rfenzo_display_case}
              COMMAND "${RFENZO_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/display_script_test.py" ${rfenzo_display_case}
                      "${CMAKE_SOURCE_DIR}/tools/with-display.sh")
    set_tests_properties (DisplayScript.${rfenzo_display_case} PROPERTIES LABELS display TIMEOUT 300)
endforeach()
