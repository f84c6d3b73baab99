# The look of the update indicator's popup menu.
list (APPEND RFENZO_EDITOR_SOURCES "${CMAKE_CURRENT_LIST_DIR}/UpdateLookAndFeel.cpp")
