# The WebAssembly build: the stand-in PC, the player with both drivers and
# the module player program, compiled by emscripten for the page in web/.
# Included by the top-level CMakeLists.txt when EMSCRIPTEN is set; the
# native build never reads it.
#
# What WebAssembly lacks is replaced at the platform edge only: the EMS page
# frame keeps copies with snapshots instead of host mappings guarded by
# memory protection (FROST_EMS_COPIES), and the host is web/host, which
# paces the PC to the wall clock by yielding to the browser (Asyncify).

# libsoxr, built for wasm from Debian's source (scripts/run-web.sh).
set(FROST_WEB_SOXR "" CACHE PATH "Install prefix of libsoxr built for WebAssembly")
set(FROST_WEB_SOXR_LIBRARY ${FROST_WEB_SOXR}/lib/libsoxr.a)
set(FROST_WEB_SOXR_INCLUDE ${FROST_WEB_SOXR}/include)
if(NOT EXISTS ${FROST_WEB_SOXR_LIBRARY} OR NOT EXISTS ${FROST_WEB_SOXR_INCLUDE}/soxr.h)
    message(FATAL_ERROR "no libsoxr for WebAssembly in FROST_WEB_SOXR (${FROST_WEB_SOXR}): scripts/run-web.sh --build builds it")
endif()
add_library(frost_web_soxr STATIC IMPORTED)
set_target_properties(frost_web_soxr PROPERTIES IMPORTED_LOCATION ${FROST_WEB_SOXR_LIBRARY}
                                                INTERFACE_INCLUDE_DIRECTORIES ${FROST_WEB_SOXR_INCLUDE})

# C++ exceptions end programs (Halt, run-time errors, the host's StopRun):
# -fexceptions (through JavaScript), as emscripten's wasm exceptions do not
# combine with Asyncify; a build without Asyncify may take wasm exceptions.
option(FROST_WEB_WASM_EXCEPTIONS "C++ exceptions as wasm exceptions (only without Asyncify)" OFF)
if(FROST_WEB_WASM_EXCEPTIONS)
    add_compile_options(-fwasm-exceptions)
    add_link_options(-fwasm-exceptions)
else()
    add_compile_options(-fexceptions)
    add_link_options(-fexceptions)
endif()

add_library(frostpc STATIC)
target_include_directories(frostpc PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(frostpc PUBLIC frost_web_soxr)
set(FROST_EMS_COPIES ON)
target_compile_definitions(frostpc PUBLIC FROST_EMS_COPIES=1)

function(frost_system_code target)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

add_library(frostplayer STATIC)
target_link_libraries(frostplayer PUBLIC frostpc)
frost_system_code(frostplayer)

foreach(dir machine dos vga player drivers/blaster drivers/ultrasound)
    add_subdirectory(${dir})
endforeach()

# What frostplay and the page say to the player program and of it (its
# command tail, its exit codes, missing sample bytes).
add_library(frostplaywords STATIC tools/frostplay/playerwords.cpp)
target_include_directories(frostplaywords PUBLIC ${CMAKE_SOURCE_DIR})

add_subdirectory(playprog)

# The demo needs a native build of the same source: its art generator's
# tables (the generator is a host program), and its image files and module
# for the page's DOS folder.
set(FROST_WEB_NATIVE_BUILD "" CACHE PATH "A native build of the same source, for the demo page (empty: no demo)")
set(FROST_WEB_DEMO OFF)
if(FROST_WEB_NATIVE_BUILD)
    set(FROST_ART_OUT ${FROST_WEB_NATIVE_BUILD}/art/generated)
    foreach(f art/generated/demo_palette.cpp art/generated/title_image.cpp art/generated/writer_data.cpp
              art/generated/end_image.cpp out/frostmix.001 out/frostmix.002 out/frostmix.003 out/frostmix.004)
        if(NOT EXISTS ${FROST_WEB_NATIVE_BUILD}/${f})
            message(FATAL_ERROR "the native build ${FROST_WEB_NATIVE_BUILD} has no ${f}")
        endif()
    endforeach()
    add_custom_target(frostart)
    add_library(frostart_demo_palette OBJECT ${FROST_ART_OUT}/demo_palette.cpp)
    target_include_directories(frostart_demo_palette PUBLIC ${CMAKE_SOURCE_DIR})
    frost_system_code(frostart_demo_palette)
    set(FROST_WRITE_IMAGE_FILES OFF)
    include(cmake/programimage.cmake)
    foreach(dir parts/title parts/writer parts/endpicture demo)
        add_subdirectory(${dir})
    endforeach()
    set(FROST_WEB_DEMO ON)
endif()

add_subdirectory(web)
