# Space packs: text rules, strict JSON and manifests, signatures, installed-directory validation
# and archive import, all against files and archives the fixture kit writes for real.
list (APPEND RFENZO_TEST_SOURCES
    "${CMAKE_CURRENT_LIST_DIR}/space_pack_import_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/space_pack_installed_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/space_pack_manifest_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/space_pack_signature_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/space_pack_strict_json_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/space_pack_text_rules_test.cpp")
list (APPEND RFENZO_TEST_LINK rfenzo_fixture_kit)

# The shipped binaries must carry the build's content key and never the test key. This target
# needs both deliverables built first, so it stands apart from test_library.
rfenzo_add_test (NAME test_library_shipping
                 SOURCES "${CMAKE_CURRENT_LIST_DIR}/shipping_key_test.cpp"
                 LINK rfenzo_plugin_code
                 LABELS unit)
target_compile_definitions (test_library_shipping PRIVATE RFENZO_SHIPPING_KEY_HEX="${RFENZO_CONTENT_PUBLIC_KEY_HEX}")
add_dependencies (test_library_shipping RFenzo_VST3 RFenzoContentService)
