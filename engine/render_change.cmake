# Offline rendering of a change of space, shared by the render tool and its tests.
list (APPEND RFENZO_ENGINE_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/OfflineTransitionRender.cpp")
