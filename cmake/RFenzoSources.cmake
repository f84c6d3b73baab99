# Every source directory lists its files in small *.cmake fragments beside them,
# each appending explicit file names to the lists below. Fragments are globbed; sources never are.

set (RFENZO_ENGINE_SOURCES)
set (RFENZO_LIBRARY_SHARED_SOURCES)   # space packs, channel and protocol: both deliverables
set (RFENZO_LIBRARY_PLUGIN_SOURCES)   # catalog and content client: plug-in only
set (RFENZO_CONVOLUTION_SOURCES)
set (RFENZO_RESOURCE_FILES)           # embedded into RFenzoUiPrototypeArtData
set (RFENZO_FONT_FILES)               # embedded into RFenzoFontData
set (RFENZO_DOWNLOAD_PREVIEW_FILES)   # copied into the bundle's Contents/Resources/RFenzoDownloadPreviews
set (RFENZO_PROCESSOR_SOURCES)
set (RFENZO_EDITOR_SOURCES)
set (RFENZO_UPDATES_SOURCES)
set (RFENZO_UPDATES_SHIPPING_SOURCES)  # linked into the plug-in module only
set (RFENZO_UPDATES_TESTING_SOURCES)   # the same functions in the form tests link
set (RFENZO_SERVICE_SOURCES)          # the content service, all but its main()
set (RFENZO_SERVICE_SHIPPING_SOURCES) # linked into the shipped service program only
set (RFENZO_SERVICE_TESTING_SOURCES)  # the same functions in the form tests link

# A fragment naming a missing file is an error; with RFENZO_STRICT_SOURCES off (handy while
# several people add files at once) such a name is dropped with a warning instead.
option (RFENZO_STRICT_SOURCES "Fail when a source fragment names a missing file" ON)
function (rfenzo_keep_existing_sources list_name)
    set (kept)
    foreach (file IN LISTS ${list_name})
        if (IS_ABSOLUTE "${file}" AND NOT EXISTS "${file}")
            if (RFENZO_STRICT_SOURCES)
                message (FATAL_ERROR "Source fragment names a missing file: ${file}")
            endif()
            message (WARNING "Skipping missing source file: ${file}")
        else()
            list (APPEND kept "${file}")
        endif()
    endforeach()
    set (${list_name} "${kept}" PARENT_SCOPE)
endfunction()

foreach (rfenzo_dir engine library convolution resources processor editor updates service)
    file (GLOB rfenzo_fragments CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${rfenzo_dir}/*.cmake")
    list (SORT rfenzo_fragments)
    foreach (rfenzo_fragment IN LISTS rfenzo_fragments)
        include ("${rfenzo_fragment}")
    endforeach()
endforeach()

foreach (rfenzo_list RFENZO_ENGINE_SOURCES RFENZO_LIBRARY_SHARED_SOURCES RFENZO_LIBRARY_PLUGIN_SOURCES
                    RFENZO_CONVOLUTION_SOURCES RFENZO_RESOURCE_FILES RFENZO_DOWNLOAD_PREVIEW_FILES
                    RFENZO_PROCESSOR_SOURCES
                    RFENZO_EDITOR_SOURCES RFENZO_UPDATES_SOURCES RFENZO_UPDATES_SHIPPING_SOURCES
                    RFENZO_UPDATES_TESTING_SOURCES RFENZO_SERVICE_SOURCES
                    RFENZO_SERVICE_SHIPPING_SOURCES RFENZO_SERVICE_TESTING_SOURCES)
    rfenzo_keep_existing_sources (${rfenzo_list})
endforeach()

# The plain C++ response engine: no JUCE, so its tests build in seconds.
if (RFENZO_ENGINE_SOURCES)
    add_library (rfenzo_engine STATIC ${RFENZO_ENGINE_SOURCES})
else()
    add_library (rfenzo_engine INTERFACE)
endif()
get_target_property (rfenzo_engine_type rfenzo_engine TYPE)
if (rfenzo_engine_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories (rfenzo_engine INTERFACE "${CMAKE_SOURCE_DIR}")
else()
    target_include_directories (rfenzo_engine PUBLIC "${CMAKE_SOURCE_DIR}")
    target_compile_options (rfenzo_engine PRIVATE -Wall -Wextra)
    rfenzo_unity_build (rfenzo_engine)
endif()
