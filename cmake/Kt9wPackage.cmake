# The system-wide layout: `cmake --install` below the prefix (/usr for the Debian package that
# scripts/package.sh builds) puts every part where Linux hosts and desktops look for it. The
# per-user install (scripts/install-files.sh) takes the same generated files from the build.
include(GNUInstallDirs)

set(KT9W_APP_ID "audio.morvane.kt9w")
# The day this version was released, for the changelog and the AppStream release entry.
set(KT9W_RELEASE_DATE "2026-12-21")
set(KT9W_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(KT9W_GENERATED_DIR "${CMAKE_BINARY_DIR}/packaging")
execute_process(COMMAND date -u -R -d "${KT9W_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE KT9W_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u +%s -d "${KT9W_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE KT9W_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# kt9w-render(1), made by help2man from the renderer's own --help, with the extra sections of
# packaging/man. Its --version names the product, not the program, so the page's title and footer
# are given here. It runs in the build's sandbox home so the build writes nothing of
# the user's.
find_program(KT9W_HELP2MAN help2man)
if(NOT KT9W_HELP2MAN)
    message(FATAL_ERROR "help2man not found: run scripts/install-deps.sh")
endif()
set(KT9W_MAN_INCLUDE "${KT9W_PACKAGING_DIR}/man/kt9w-render.h2m")
set(KT9W_RENDER_MAN "${KT9W_GENERATED_DIR}/kt9w-render.1")
add_custom_command(OUTPUT "${KT9W_RENDER_MAN}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${KT9W_SANDBOX_HOME}"
    COMMAND "${CMAKE_COMMAND}" -E env ${KT9W_SANDBOX_ENV} "SOURCE_DATE_EPOCH=${KT9W_RELEASE_EPOCH}"
            "${KT9W_HELP2MAN}" --no-info --section=1 --include "${KT9W_MAN_INCLUDE}"
            "--name=render audio files through the KT9W effect" "--version-string=${PROJECT_VERSION}"
            "--source=KT9W ${PROJECT_VERSION}" "--output=${KT9W_RENDER_MAN}"
            $<TARGET_FILE:kt9w-render>
    COMMAND gzip -9 -n -f "${KT9W_RENDER_MAN}"
    DEPENDS kt9w-render "${KT9W_MAN_INCLUDE}"
    COMMENT "Writing the kt9w-render(1) manual page"
    VERBATIM)
# KT9W(1), the Standalone's page, is written by hand: the program takes no options to read from.
set(KT9W_STANDALONE_MAN "${KT9W_GENERATED_DIR}/KT9W.1")
add_custom_command(OUTPUT "${KT9W_STANDALONE_MAN}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${KT9W_PACKAGING_DIR}/man/KT9W.1" "${KT9W_STANDALONE_MAN}"
    COMMAND gzip -9 -n -f "${KT9W_STANDALONE_MAN}"
    DEPENDS "${KT9W_PACKAGING_DIR}/man/KT9W.1"
    VERBATIM)
add_custom_target(kt9w-man ALL DEPENDS "${KT9W_RENDER_MAN}.gz" "${KT9W_STANDALONE_MAN}.gz")

# AppStream data for the Standalone and the plug-ins, with this version as their release.
set(KT9W_METAINFO_FILES)
foreach(name "${KT9W_APP_ID}" "${KT9W_APP_ID}.plugins")
    configure_file("${KT9W_PACKAGING_DIR}/linux/${name}.metainfo.xml"
        "${KT9W_GENERATED_DIR}/${name}.metainfo.xml" @ONLY)
    list(APPEND KT9W_METAINFO_FILES "${KT9W_GENERATED_DIR}/${name}.metainfo.xml")
endforeach()

# The package's changelog (Debian's format; its newest entry is this version).
configure_file("${KT9W_PACKAGING_DIR}/debian/changelog.in" "${KT9W_GENERATED_DIR}/changelog" @ONLY)
add_custom_command(OUTPUT "${KT9W_GENERATED_DIR}/changelog.gz"
    COMMAND gzip -9 -n -k -f "${KT9W_GENERATED_DIR}/changelog"
    DEPENDS "${KT9W_GENERATED_DIR}/changelog"
    VERBATIM)
add_custom_target(kt9w-changelog ALL DEPENDS "${KT9W_GENERATED_DIR}/changelog.gz")

# The package's control file. Its Depends names the X11 libraries the framework opens at run time
# for the editor (no linker sees them); scripts/deb-from-build.sh adds the linked libraries that
# dpkg-shlibdeps finds, and Installed-Size. JACK is opened at run time too, and only when chosen,
# so it is recommended, as are the desktop's file dialogs (zenity).
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE KT9W_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file("${KT9W_PACKAGING_DIR}/debian/control.in" "${KT9W_GENERATED_DIR}/control" @ONLY)

# What the package holds, by destination below the prefix.
set(kt9w_artefacts "${CMAKE_BINARY_DIR}/KT9W_artefacts/$<CONFIG>")
# Plug-in bundles go to lib/ itself, not the multiarch folder: hosts search /usr/lib/vst3 and
# /usr/lib/lv2. Their binaries are loaded, never run, so they are not executable.
set(kt9w_plugin_permissions FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY "${kt9w_artefacts}/VST3/KT9W.vst3" DESTINATION lib/vst3 ${kt9w_plugin_permissions})
install(DIRECTORY "${kt9w_artefacts}/LV2/KT9W.lv2" DESTINATION lib/lv2 ${kt9w_plugin_permissions})
install(TARGETS KT9W_Standalone kt9w-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${KT9W_PACKAGING_DIR}/linux/${KT9W_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(DIRECTORY "${KT9W_PACKAGING_DIR}/linux/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
install(FILES ${KT9W_METAINFO_FILES} DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${KT9W_RENDER_MAN}.gz" "${KT9W_STANDALONE_MAN}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${KT9W_PACKAGING_DIR}/debian/copyright" "${KT9W_GENERATED_DIR}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/kt9w")
