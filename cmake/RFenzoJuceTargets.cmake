# The two deliverables and the static code archives their tests link.
# JUCE is compiled once for the plug-in (its shared-code archive) and once for the service.

set (RFENZO_JUCE_CONFIG
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# ---- the trusted content key -------------------------------------------------------------
string (LENGTH "${RFENZO_CONTENT_PUBLIC_KEY_HEX}" rfenzo_key_length)
if (NOT rfenzo_key_length EQUAL 64 OR NOT RFENZO_CONTENT_PUBLIC_KEY_HEX MATCHES "^[0-9a-f]+$")
    message (FATAL_ERROR "RFENZO_CONTENT_PUBLIC_KEY_HEX must be 64 lower-case hexadecimal characters")
endif()
string (REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " RFENZO_CONTENT_PUBLIC_KEY_BYTES "${RFENZO_CONTENT_PUBLIC_KEY_HEX}")
configure_file ("${CMAKE_SOURCE_DIR}/library/ShippingContentKey.cpp.in"
                "${CMAKE_BINARY_DIR}/generated/ShippingContentKey.cpp" @ONLY)
add_library (rfenzo_shipping_key OBJECT "${CMAKE_BINARY_DIR}/generated/ShippingContentKey.cpp")
target_include_directories (rfenzo_shipping_key PRIVATE "${CMAKE_SOURCE_DIR}")

# ---- plug-in ------------------------------------------------------------------------------
juce_add_plugin (RFenzo
    PRODUCT_NAME "R-Fenzo"
    COMPANY_NAME "Drevonics"
    VERSION 1.1.5
    PLUGIN_MANUFACTURER_CODE Drvn
    PLUGIN_CODE RFnz
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Reverb
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The framework's VST3 wrapper trusts the size that the private-data trailer of a host's state
# chunk declares, and reads past the chunk when it lies; and a block longer than the host set up
# overruns its channel mapping's scratch buffers. cmake/patches/juce_VST3_Wrapper.patch refuses such
# a chunk and processes such a block in pieces of the size set up; the bundle compiles a copy of that
# one framework file with the patch applied, made at build time, in place of the original (whose
# translation unit only includes it).
get_target_property (rfenzo_juce_modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set (rfenzo_wrapper_original "${rfenzo_juce_modules}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set (rfenzo_wrapper_patch "${CMAKE_SOURCE_DIR}/cmake/patches/juce_VST3_Wrapper.patch")
set (rfenzo_wrapper_patched "${CMAKE_BINARY_DIR}/generated/juce_VST3_Wrapper_patched.cpp")
# The wrapper's Linux message thread, which runs while the host does not drive the event loop,
# looked for messages every millisecond; cmake/patches/juce_LinuxMessageThread.patch makes it sleep
# on the event loop's descriptors. The patched wrapper includes that patched copy from its own folder.
set (rfenzo_message_thread_original "${rfenzo_juce_modules}/juce_audio_plugin_client/utility/juce_LinuxMessageThread.h")
set (rfenzo_message_thread_patch "${CMAKE_SOURCE_DIR}/cmake/patches/juce_LinuxMessageThread.patch")
set (rfenzo_message_thread_patched "${CMAKE_BINARY_DIR}/generated/juce_LinuxMessageThread_patched.h")
# The wrapper's channel mapping copied each input bus's mapping, channel list and all, every block:
# an allocation and a free on the audio thread. cmake/patches/juce_VST3Common.patch takes a reference;
# only the wrapper includes that header here, and it includes the patched copy from its own folder.
set (rfenzo_vst3_common_original "${rfenzo_juce_modules}/juce_audio_processors/format_types/juce_VST3Common.h")
set (rfenzo_vst3_common_patch "${CMAKE_SOURCE_DIR}/cmake/patches/juce_VST3Common.patch")
set (rfenzo_vst3_common_patched "${CMAKE_BINARY_DIR}/generated/juce_VST3Common_patched.h")
find_program (RFENZO_PATCH_PROGRAM patch REQUIRED)

# rfenzo_patch_framework_file (original patch patched comment [DEPENDS...])
# Makes a patched copy of one framework file at build time. Every hunk must apply exactly where its
# context says (--fuzz=0): a framework file that has changed under a patch fails the build rather
# than taking the change at a guessed place, and leaves no copy behind.
function (rfenzo_patch_framework_file original patch patched comment)
    add_custom_command (OUTPUT "${patched}"
        COMMAND "${CMAKE_COMMAND}" -E remove -f "${patched}" "${patched}.partial"
        COMMAND "${RFENZO_PATCH_PROGRAM}" --quiet --batch --fuzz=0 --no-backup-if-mismatch --reject-file=-
                --output "${patched}.partial" "${original}" "${patch}"
        COMMAND "${CMAKE_COMMAND}" -E rename "${patched}.partial" "${patched}"
        DEPENDS "${original}" "${patch}" ${ARGN}
        COMMENT "${comment}"
        VERBATIM)
endfunction()

# rfenzo_compile_patched_module (target module_folder patched generator)
# Compiles the patched copy (made by the custom target generator) of a framework module's unit in
# target, in place of the original module_folder/<module>.cpp, which every target of the calling
# folder then leaves out (source file properties belong to a folder). The copy includes the
# module's own files relative to the module's folder, and is a unity file of its own.
function (rfenzo_compile_patched_module target module_folder patched generator)
    get_filename_component (module "${module_folder}" NAME)
    set_source_files_properties ("${module_folder}/${module}.cpp" PROPERTIES HEADER_FILE_ONLY TRUE)
    set_source_files_properties ("${patched}"
                                 PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-iquote;${module_folder}"
                                            SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    target_sources (${target} PRIVATE "${patched}")
    add_dependencies (${target} ${generator})
endfunction()

rfenzo_patch_framework_file ("${rfenzo_message_thread_original}" "${rfenzo_message_thread_patch}"
                             "${rfenzo_message_thread_patched}" "Patching the framework's Linux plug-in message thread")
rfenzo_patch_framework_file ("${rfenzo_vst3_common_original}" "${rfenzo_vst3_common_patch}"
                             "${rfenzo_vst3_common_patched}" "Patching the framework's VST3 channel mapping")
# The wrapper's copy depends on the headers', so the headers exist before the wrapper compiles.
rfenzo_patch_framework_file ("${rfenzo_wrapper_original}" "${rfenzo_wrapper_patch}"
                             "${rfenzo_wrapper_patched}" "Patching the framework's VST3 wrapper"
                             "${rfenzo_message_thread_patched}" "${rfenzo_vst3_common_patched}")
set_source_files_properties ("${rfenzo_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
                             PROPERTIES HEADER_FILE_ONLY TRUE)
# The copy's own includes are relative to the original's folder.
set_source_files_properties ("${rfenzo_wrapper_patched}"
                             PROPERTIES COMPILE_OPTIONS "-iquote;${rfenzo_juce_modules}/juce_audio_plugin_client/VST3")
target_sources (RFenzo_VST3 PRIVATE "${rfenzo_wrapper_patched}")

# The framework's timer thread looked in every 100 ms even while no timer ran, waking an idle
# plug-in's process ten times a second; cmake/patches/juce_Timer.patch lets it sleep until a timer
# starts. The module compiles its timers inside juce_events.cpp, so the bundle compiles a patched
# copy of that whole file (it includes the patched timer copy from its own folder): the bundle's own
# object defines everything the archive's juce_events object would, which is then never linked in.
# Tests that link the archive keep the original (test_timer_thread links the copy as the bundle
# does); the service compiles its own, and the tools' framework takes the patched copy.
set (rfenzo_timer_patched "${CMAKE_BINARY_DIR}/generated/juce_Timer_patched.cpp")
set (rfenzo_events_patched "${CMAKE_BINARY_DIR}/generated/juce_events_patched.cpp")
rfenzo_patch_framework_file ("${rfenzo_juce_modules}/juce_events/timers/juce_Timer.cpp"
                             "${CMAKE_SOURCE_DIR}/cmake/patches/juce_Timer.patch"
                             "${rfenzo_timer_patched}" "Patching the framework's timer thread")
rfenzo_patch_framework_file ("${rfenzo_juce_modules}/juce_events/juce_events.cpp"
                             "${CMAKE_SOURCE_DIR}/cmake/patches/juce_events.patch"
                             "${rfenzo_events_patched}" "Patching the framework's event module"
                             "${rfenzo_timer_patched}")
set (RFENZO_PATCHED_EVENTS_SOURCE "${rfenzo_events_patched}")
add_custom_target (rfenzo_patched_events DEPENDS "${RFENZO_PATCHED_EVENTS_SOURCE}")
set (RFENZO_PATCHED_EVENTS_INCLUDES "${rfenzo_juce_modules}/juce_events")
set_source_files_properties ("${rfenzo_events_patched}"
                             PROPERTIES COMPILE_OPTIONS "-iquote;${RFENZO_PATCHED_EVENTS_INCLUDES}")
target_sources (RFenzo_VST3 PRIVATE "${rfenzo_events_patched}")

# Every framework window ran a display-refresh timer at the display's rate, shown or hidden, with
# nothing to paint, and a plug-in's editor in a host's window it could not see hidden: hosts hide a
# closed plug-in window (unmapping their own window) without deleting the editor.
# cmake/patches/juce_linux_Windowing.patch lets that timer rest while nothing is to be painted
# and makes a window inside an unmapped ancestor count as minimised, so that the editor's
# isShowing() tells the truth and it can rest too. The module compiles its windows inside
# juce_gui_basics.cpp: the bundle compiles a patched copy of that file, as with the event module.
# The host tool's framework takes the same copy, so that its own windows rest as a quiet host's do.
set (rfenzo_windowing_patched "${CMAKE_BINARY_DIR}/generated/juce_linux_Windowing_patched.cpp")
set (RFENZO_PATCHED_GUI_BASICS_SOURCE "${CMAKE_BINARY_DIR}/generated/juce_gui_basics_patched.cpp")
set (RFENZO_PATCHED_GUI_BASICS_INCLUDES "${rfenzo_juce_modules}/juce_gui_basics")
rfenzo_patch_framework_file ("${rfenzo_juce_modules}/juce_gui_basics/native/juce_linux_Windowing.cpp"
                             "${CMAKE_SOURCE_DIR}/cmake/patches/juce_linux_Windowing.patch"
                             "${rfenzo_windowing_patched}" "Patching the framework's Linux windows")
# A plug-in's editor makes requests on windows of the host, the window manager and other programs
# (its parent's ancestors, the focused window, the settings manager's, a drag source, a clipboard
# requestor), which may be destroyed meanwhile; the error of such a request went to the process's X
# error handler, the host's, and many hosts end there. cmake/patches/juce_linux_XWindowSystem.patch
# and juce_linux_X11_DragAndDrop.patch run those requests inside a trap that drops their errors on
# the plug-in's own display connection, leaving the process's handler alone
# (cmake/patches/juce_linux_ForeignWindowErrorTrap.h, copied beside the patched GUI module that
# includes it before both).
set (rfenzo_x11_patched "${CMAKE_BINARY_DIR}/generated/juce_linux_XWindowSystem_patched.cpp")
set (rfenzo_drag_patched "${CMAKE_BINARY_DIR}/generated/juce_linux_X11_DragAndDrop_patched.cpp")
configure_file ("${CMAKE_SOURCE_DIR}/cmake/patches/juce_linux_ForeignWindowErrorTrap.h"
                "${CMAKE_BINARY_DIR}/generated/juce_linux_ForeignWindowErrorTrap.h" COPYONLY)
rfenzo_patch_framework_file ("${rfenzo_juce_modules}/juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp"
                             "${CMAKE_SOURCE_DIR}/cmake/patches/juce_linux_XWindowSystem.patch"
                             "${rfenzo_x11_patched}" "Patching the framework's X11 window system")
rfenzo_patch_framework_file ("${rfenzo_juce_modules}/juce_gui_basics/native/x11/juce_linux_X11_DragAndDrop.cpp"
                             "${CMAKE_SOURCE_DIR}/cmake/patches/juce_linux_X11_DragAndDrop.patch"
                             "${rfenzo_drag_patched}" "Patching the framework's X11 drag and drop")
rfenzo_patch_framework_file ("${rfenzo_juce_modules}/juce_gui_basics/juce_gui_basics.cpp"
                             "${CMAKE_SOURCE_DIR}/cmake/patches/juce_gui_basics.patch"
                             "${RFENZO_PATCHED_GUI_BASICS_SOURCE}" "Patching the framework's GUI module"
                             "${rfenzo_windowing_patched}" "${rfenzo_x11_patched}" "${rfenzo_drag_patched}")
add_custom_target (rfenzo_patched_gui_basics DEPENDS "${RFENZO_PATCHED_GUI_BASICS_SOURCE}")
set_source_files_properties ("${RFENZO_PATCHED_GUI_BASICS_SOURCE}"
                             PROPERTIES COMPILE_OPTIONS "-iquote;${RFENZO_PATCHED_GUI_BASICS_INCLUDES}")
target_sources (RFenzo_VST3 PRIVATE "${RFENZO_PATCHED_GUI_BASICS_SOURCE}")

# The framework's child process closed the pipe it read from twice once it had read the output
# (fclose of the stream on it, then close of the same number): the second close closed whatever
# another thread had opened under that number meanwhile, in a host's process a file of the host's.
# The framework runs such children itself (the X window system asks gsettings and dconf for the
# theme and scale when the first window opens). cmake/patches/juce_posix_SharedCode.patch closes it
# once, and opens the pipe close-on-exec. The core module compiles it inside juce_core.cpp: the
# plug-in's archive and the service compile a patched copy of that file in place of the original
# (every target of this folder does; the tools' framework takes the copy too).
set (rfenzo_shared_code_patched "${CMAKE_BINARY_DIR}/generated/juce_posix_SharedCode_patched.h")
set (RFENZO_PATCHED_CORE_SOURCE "${CMAKE_BINARY_DIR}/generated/juce_core_patched.cpp")
set (RFENZO_PATCHED_CORE_INCLUDES "${rfenzo_juce_modules}/juce_core")
rfenzo_patch_framework_file ("${rfenzo_juce_modules}/juce_core/native/juce_posix_SharedCode.h"
                             "${CMAKE_SOURCE_DIR}/cmake/patches/juce_posix_SharedCode.patch"
                             "${rfenzo_shared_code_patched}" "Patching the framework's POSIX child process")
rfenzo_patch_framework_file ("${rfenzo_juce_modules}/juce_core/juce_core.cpp"
                             "${CMAKE_SOURCE_DIR}/cmake/patches/juce_core.patch"
                             "${RFENZO_PATCHED_CORE_SOURCE}" "Patching the framework's core module"
                             "${rfenzo_shared_code_patched}")
add_custom_target (rfenzo_patched_core DEPENDS "${RFENZO_PATCHED_CORE_SOURCE}")
rfenzo_compile_patched_module (RFenzo "${RFENZO_PATCHED_CORE_INCLUDES}" "${RFENZO_PATCHED_CORE_SOURCE}" rfenzo_patched_core)

target_sources (RFenzo PRIVATE
    ${RFENZO_LIBRARY_SHARED_SOURCES}
    ${RFENZO_LIBRARY_PLUGIN_SOURCES}
    ${RFENZO_CONVOLUTION_SOURCES}
    ${RFENZO_PROCESSOR_SOURCES}
    ${RFENZO_EDITOR_SOURCES}
    ${RFENZO_UPDATES_SOURCES})

target_include_directories (RFenzo PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_definitions (RFenzo PUBLIC ${RFENZO_JUCE_CONFIG})
rfenzo_precompile_framework_headers (RFenzo plugin)
rfenzo_unity_build (RFenzo)

if (RFENZO_RESOURCE_FILES)
    juce_add_binary_data (RFenzoUiPrototypeArtData
        HEADER_NAME RFenzoUiPrototypeArtData.h
        NAMESPACE RFenzoUiPrototypeArtData
        SOURCES ${RFENZO_RESOURCE_FILES})
    target_link_libraries (RFenzo PUBLIC RFenzoUiPrototypeArtData)
endif()

if (RFENZO_FONT_FILES)
    juce_add_binary_data (RFenzoFontData
        HEADER_NAME RFenzoFontData.h
        NAMESPACE RFenzoFontData
        SOURCES ${RFENZO_FONT_FILES})
    target_link_libraries (RFenzo PUBLIC RFenzoFontData)
endif()

target_link_libraries (RFenzo
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_gui_extra
        juce::juce_cryptography
    PUBLIC
        rfenzo_engine
        OpenSSL::Crypto
        PkgConfig::RFENZO_CODECS
        Threads::Threads
        juce::juce_recommended_config_flags)
target_include_directories (RFenzo PRIVATE ${RFENZO_FFTW_INCLUDE_DIRS})

# FFTW's planner is one per copy of the library in a process, and a host's process may hold other
# users of the system's copy (the host itself, other plug-ins) that plan whenever they like, which
# no lock of ours can keep apart from our planning. The module links a copy of its own from the
# static archives and exports nothing but the VST3 entry points, so that no call of theirs resolves
# to our copy and no call of ours to theirs. Everything else linking the archive (tests, tools,
# benchmarks) gets the system's shared FFTW from it: the archive names it for every target that
# links it but one marked RFENZO_OWN_FFTW, so that it follows the archive on every link line.
add_library (rfenzo_fftw_shared INTERFACE)
target_link_libraries (rfenzo_fftw_shared INTERFACE ${RFENZO_FFTW_THREADS} PkgConfig::RFENZO_FFTW)
target_link_libraries (RFenzo PUBLIC "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:RFENZO_OWN_FFTW>>>:rfenzo_fftw_shared>")
set_target_properties (RFenzo_VST3 PROPERTIES RFENZO_OWN_FFTW ON)
set (rfenzo_module_exports "${CMAKE_SOURCE_DIR}/cmake/vst3-module-exports.map")
target_link_libraries (RFenzo_VST3 PRIVATE "${RFENZO_FFTW_THREADS_STATIC}" "${RFENZO_FFTW_STATIC}" m)
target_link_options (RFenzo_VST3 PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--version-script=${rfenzo_module_exports}")

# Once loaded, the module stays mapped until the process ends, however often a host unloads it
# (hosts unload a module after scanning it, some when its last instance goes): a load after an
# unload finds its statics as they were left. Its FFT plans and its private planner serve every
# later load instead of piling up at each one, and whatever still runs after an unload in the
# module's code stays where it was: the collector of a content service program that ends only
# once the channel is gone, a callback the host's event loop still holds. Everything an instance
# starts still ends with it (see tests/host/host_module_unload_test.cpp).
target_link_options (RFenzo_VST3 PRIVATE "LINKER:-z,nodelete")
set_property (TARGET RFenzo_VST3 APPEND PROPERTY LINK_DEPENDS "${rfenzo_module_exports}")

# A sanitizer build's runtimes live in the executable that loads the module; JUCE links modules
# with --no-undefined, which would refuse the module's calls into them.
if (RFENZO_SANITIZE)
    target_link_options (RFenzo_VST3 PRIVATE "LINKER:-z,undefs")
endif()

# The VST3 module carries the shipping key; test executables link the test key instead.
target_link_libraries (RFenzo_VST3 PRIVATE rfenzo_shipping_key)

# Tests link the shared-code archive the way JUCE's own wrapper targets do:
# the archive's include directories and module definitions, without compiling JUCE again.
add_library (rfenzo_plugin_code INTERFACE)
target_include_directories (rfenzo_plugin_code INTERFACE $<TARGET_PROPERTY:RFenzo,INCLUDE_DIRECTORIES>)
target_link_libraries (rfenzo_plugin_code INTERFACE RFenzo)

# The update checker's web server is chosen at link time, like the content key: the module gets
# the fixed host, everything linking rfenzo_plugin_code (tests, tools, benchmarks) a host tests may move.
if (RFENZO_UPDATES_SHIPPING_SOURCES)
    add_library (rfenzo_updates_shipping OBJECT ${RFENZO_UPDATES_SHIPPING_SOURCES})
    target_include_directories (rfenzo_updates_shipping PRIVATE $<TARGET_PROPERTY:RFenzo,INCLUDE_DIRECTORIES>)
    target_compile_definitions (rfenzo_updates_shipping PRIVATE $<TARGET_PROPERTY:RFenzo,INTERFACE_COMPILE_DEFINITIONS>)
    target_link_libraries (RFenzo_VST3 PRIVATE rfenzo_updates_shipping)
endif()
if (RFENZO_UPDATES_TESTING_SOURCES)
    add_library (rfenzo_updates_testing STATIC ${RFENZO_UPDATES_TESTING_SOURCES})
    target_include_directories (rfenzo_updates_testing PUBLIC $<TARGET_PROPERTY:RFenzo,INCLUDE_DIRECTORIES>)
    target_compile_definitions (rfenzo_updates_testing PUBLIC $<TARGET_PROPERTY:RFenzo,INTERFACE_COMPILE_DEFINITIONS>)
    # The two archives need each other: this one uses the framework in the plug-in's archive, whose
    # update code calls the functions here. The linker reads archives once, in order, so this one is
    # named once more after the plug-in's archive for code that never calls these functions itself.
    target_link_libraries (rfenzo_updates_testing PUBLIC RFenzo)
    target_link_libraries (rfenzo_plugin_code INTERFACE rfenzo_updates_testing "$<TARGET_FILE:rfenzo_updates_testing>")
endif()

# ---- content service ----------------------------------------------------------------------
add_library (rfenzo_service_code STATIC ${RFENZO_LIBRARY_SHARED_SOURCES} ${RFENZO_SERVICE_SOURCES}
             "${CMAKE_SOURCE_DIR}/service/ServiceArguments.cpp")
# The service starts no child of the framework's, but its framework closes a child's pipe once too.
rfenzo_compile_patched_module (rfenzo_service_code "${RFENZO_PATCHED_CORE_INCLUDES}" "${RFENZO_PATCHED_CORE_SOURCE}"
                               rfenzo_patched_core)
target_include_directories (rfenzo_service_code PUBLIC "${CMAKE_SOURCE_DIR}")
target_compile_definitions (rfenzo_service_code
    PUBLIC
        ${RFENZO_JUCE_CONFIG}
        JUCE_STANDALONE_APPLICATION=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_MODULE_AVAILABLE_juce_core=1
        JUCE_MODULE_AVAILABLE_juce_events=1
        JUCE_MODULE_AVAILABLE_juce_data_structures=1
        JUCE_MODULE_AVAILABLE_juce_audio_basics=1
        JUCE_MODULE_AVAILABLE_juce_audio_formats=1
        JUCE_MODULE_AVAILABLE_juce_cryptography=1)
target_link_libraries (rfenzo_service_code
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_cryptography
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
    PUBLIC
        OpenSSL::Crypto
        PkgConfig::RFENZO_CODECS
        PNG::PNG
        JPEG::JPEG
        Threads::Threads
        juce::juce_recommended_config_flags)
target_include_directories (rfenzo_service_code PUBLIC /usr/share/juce/modules)
rfenzo_precompile_framework_headers (rfenzo_service_code service)
rfenzo_skip_framework_sources_precompiled_headers()
rfenzo_unity_build (rfenzo_service_code)
rfenzo_skip_framework_sources_unity_build()

add_executable (RFenzoContentService "${CMAKE_SOURCE_DIR}/service/RFenzoContentServiceMain.cpp")
target_link_libraries (RFenzoContentService PRIVATE rfenzo_service_code rfenzo_shipping_key)

# Code whose shipped form must differ from the form tests use (say, which content URLs may be
# fetched) is chosen at link time, like the content key: fragments in service/ list it in
# RFENZO_SERVICE_SHIPPING_SOURCES (linked into RFenzoContentService only) and
# RFENZO_SERVICE_TESTING_SOURCES (the object library rfenzo_service_testing, for test executables).
if (RFENZO_SERVICE_SHIPPING_SOURCES)
    add_library (rfenzo_service_shipping OBJECT ${RFENZO_SERVICE_SHIPPING_SOURCES})
    target_link_libraries (rfenzo_service_shipping PRIVATE rfenzo_service_code)
    target_link_libraries (RFenzoContentService PRIVATE rfenzo_service_shipping)
endif()
if (RFENZO_SERVICE_TESTING_SOURCES)
    add_library (rfenzo_service_testing OBJECT ${RFENZO_SERVICE_TESTING_SOURCES})
    target_link_libraries (rfenzo_service_testing PUBLIC rfenzo_service_code)
endif()

# The plug-in starts the service from its bundle's Helpers folder: copy it there after every build of either.
set (RFENZO_BUNDLE_DIR "${CMAKE_BINARY_DIR}/RFenzo_artefacts/$<CONFIG>/VST3/R-Fenzo.vst3")
add_dependencies (RFenzo_VST3 RFenzoContentService)
foreach (rfenzo_target RFenzo_VST3 RFenzoContentService)
    add_custom_command (TARGET ${rfenzo_target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${RFENZO_BUNDLE_DIR}/Contents/Helpers"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:RFenzoContentService>"
                "${RFENZO_BUNDLE_DIR}/Contents/Helpers/RFenzoContentService"
        VERBATIM)
endforeach()

# The download previews travel in the bundle's Resources folder, where the editor looks for them;
# copied again whenever one of them changes.
if (RFENZO_DOWNLOAD_PREVIEW_FILES)
    set (rfenzo_previews_stamp "${CMAKE_BINARY_DIR}/download-previews.stamp")
    add_custom_command (OUTPUT "${rfenzo_previews_stamp}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${RFENZO_BUNDLE_DIR}/Contents/Resources/RFenzoDownloadPreviews"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${RFENZO_DOWNLOAD_PREVIEW_FILES}
                "${RFENZO_BUNDLE_DIR}/Contents/Resources/RFenzoDownloadPreviews/"
        COMMAND "${CMAKE_COMMAND}" -E touch "${rfenzo_previews_stamp}"
        DEPENDS ${RFENZO_DOWNLOAD_PREVIEW_FILES}
        VERBATIM)
    add_custom_target (rfenzo_download_previews DEPENDS "${rfenzo_previews_stamp}")
    add_dependencies (RFenzo_VST3 rfenzo_download_previews)
endif()
