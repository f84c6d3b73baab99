# Embedded into the generated table RFenzoUiPrototypeArtData, in this order.
# The files are ours, made by tools/resource-generator (run by hand); SHA256SUMS lists their digests.
list (APPEND RFENZO_RESOURCE_FILES
    "${CMAKE_CURRENT_LIST_DIR}/cathedral_v2_realism.png"
    "${CMAKE_CURRENT_LIST_DIR}/studio_room_v2_realism.png"
    "${CMAKE_CURRENT_LIST_DIR}/concrete_stair_v2_realism.png"
    "${CMAKE_CURRENT_LIST_DIR}/chamber_v3_echo_chamber_candidate.png"
    "${CMAKE_CURRENT_LIST_DIR}/second_floor_signature_v3_capture.png"
    "${CMAKE_CURRENT_LIST_DIR}/silver_resonator_emt140_v1_graphite.png"
    "${CMAKE_CURRENT_LIST_DIR}/rfenzo-signature-ir-2ndfloor-96k.wav"
    "${CMAKE_CURRENT_LIST_DIR}/qnplate_v1_ll.flac"
    "${CMAKE_CURRENT_LIST_DIR}/qnplate_v1_lr.flac"
    "${CMAKE_CURRENT_LIST_DIR}/qnplate_v1_rl.flac"
    "${CMAKE_CURRENT_LIST_DIR}/qnplate_v1_rr.flac")
