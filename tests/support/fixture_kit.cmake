# The fixture kit: deterministic signing keys, exact JSON, synthetic IR audio and artwork, and
# whole space packs, shared by the tests of every subsystem and the rfenzo-fixtures tool.
include_guard (GLOBAL)

add_library (rfenzo_fixture_kit STATIC
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureArtwork.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureArtwork.h"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureAudio.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureAudio.h"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureDirectory.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureDirectory.h"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureJson.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureJson.h"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureSigningKey.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureSigningKey.h"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureZip.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/FixtureZip.h"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/PackSpec.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/fixtures/PackSpec.h")
target_include_directories (rfenzo_fixture_kit PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_options (rfenzo_fixture_kit PRIVATE -Wall -Wextra)
target_link_libraries (rfenzo_fixture_kit PUBLIC rfenzo_plugin_code OpenSSL::Crypto)
rfenzo_precompile_framework_headers (rfenzo_fixture_kit plugin)
rfenzo_unity_build (rfenzo_fixture_kit)
