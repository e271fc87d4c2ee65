# cmake --install: the programs in bin/, the PC library in lib/, the part
# programs and the module in the data folder share/frostmix/, where frostmix
# finds its DOS directory when it is not beside the executable, and the
# manual pages. Each installed file finds the PC library through a run path
# relative to itself, so the installed tree can be moved as a whole.
include(GNUInstallDirs)

set(FROST_DATA_DIR ${CMAKE_INSTALL_DATADIR}/frostmix)
file(RELATIVE_PATH frost_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH frost_bin_to_data /${CMAKE_INSTALL_BINDIR} /${FROST_DATA_DIR})

if(TARGET frosthost)
    target_compile_definitions(frosthost PRIVATE FROST_BIN_TO_DATA="${frost_bin_to_data}")
endif()

# Each command-line program there is (frostplay too, once it is built).
foreach(t frostmix frostinfo frostplay)
    if(TARGET ${t})
        set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/${frost_bin_to_lib}")
        install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
install(TARGETS frostpc LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The libraries the programs load only when asked for a film or a window.
foreach(t frostvideo frostwindow)
    if(TARGET ${t})
        set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
        install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
endforeach()
# The part programs are built into frostmix; their image files name them.
install(FILES ${FROST_OUT}/frostmix.001 ${FROST_OUT}/frostmix.002 ${FROST_OUT}/frostmix.003
        DESTINATION ${FROST_DATA_DIR})
if(TARGET frostmix_module)
    install(FILES ${FROST_OUT}/frostmix.004 ${FROST_OUT}/frostmix.s3m DESTINATION ${FROST_DATA_DIR})
endif()
file(GLOB frost_manual_pages ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${frost_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
