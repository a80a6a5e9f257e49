# Installation as a Linux desktop program (cmake --install build --prefix ...) and the Debian
# package (cpack -G DEB in the build folder). Included at the end of CMakeLists.txt.

include(GNUInstallDirs)

option(HVN_INSTALL_FWPACK "Install the firmware packer hvnfw-pack as well (unit owners don't need it)" OFF)
set(HVN_SCREENSHOT_URL "https://halvane.example/tool/screenshots" CACHE STRING
    "Where the screenshots of docs/ are published, for the AppStream metainfo")
set(HVN_PACKAGE_MAINTAINER "Halvane Tool maintainers <tool@halvane.example>" CACHE STRING
    "The Debian package's maintainer")

# The day the version of project() was released, for the metainfo; change the two together.
set(HVN_RELEASE_DATE 2026-12-13)

set(HVN_APP_ID com.halvane.HalvaneTool)
set(HVN_PROGRAM_NAME halvane-tool)
set(HVN_DESKTOP_DIR ${CMAKE_BINARY_DIR}/desktop)
set(HVN_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(HVN_MIME_ICON_SIZES 16 22 24 32 48 64 128 256)

# ---------------------------------------------------------------------------
# The programs. The desktop program is installed under the lower-case name a terminal user types.
install(PROGRAMS $<TARGET_FILE:HalvaneTool> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${HVN_PROGRAM_NAME})
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\"
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${HVN_PROGRAM_NAME}\")
    endif()")
install(TARGETS halvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(HVN_INSTALL_FWPACK)
    install(TARGETS hvnfw-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ---------------------------------------------------------------------------
# Icons: the program's and one for each of its file types, drawn once as SVG and rendered to the
# hicolor theme's PNG sizes by a small JUCE tool.
file(GLOB HVN_ICON_RENDER_SOURCES CONFIGURE_DEPENDS tools/icons/*.cpp)
add_executable(hvn-render-icons ${HVN_ICON_RENDER_SOURCES})
target_link_libraries(hvn-render-icons PRIVATE halvane_io)
target_compile_options(hvn-render-icons PRIVATE ${HVN_WARNINGS})

set(HVN_DESKTOP_OUTPUTS)

# Renders one SVG into the given sizes and installs both, as icon `name` of the theme's `context`.
function(hvn_add_icon context name svg)
    set(outputs)
    foreach(size IN LISTS ARGN)
        set(png ${HVN_DESKTOP_DIR}/icons/${context}/${size}x${size}/${name}.png)
        list(APPEND outputs ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/${context})
    endforeach()
    add_custom_command(OUTPUT ${outputs}
        COMMAND hvn-render-icons ${svg} ${HVN_DESKTOP_DIR}/icons/${context} ${name} ${ARGN}
        DEPENDS hvn-render-icons ${svg}
        COMMENT "Rendering the icon ${name}"
        VERBATIM)
    install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/${context} RENAME ${name}.svg)
    set(HVN_DESKTOP_OUTPUTS ${HVN_DESKTOP_OUTPUTS} ${outputs} PARENT_SCOPE)
endfunction()

hvn_add_icon(apps ${HVN_APP_ID} ${CMAKE_SOURCE_DIR}/resources/icon_source.svg ${HVN_ICON_SIZES})
hvn_add_icon(mimetypes application-x-halvane-wavetable-set ${CMAKE_SOURCE_DIR}/packaging/icons/wavetable-set.svg
    ${HVN_MIME_ICON_SIZES})
hvn_add_icon(mimetypes application-x-halvane-firmware ${CMAKE_SOURCE_DIR}/packaging/icons/firmware.svg
    ${HVN_MIME_ICON_SIZES})

# ---------------------------------------------------------------------------
# halvane-cli's man page and bash completion, made from its --help texts.
set(HVN_CLI_MAN ${HVN_DESKTOP_DIR}/halvane-cli.1)
set(HVN_CLI_COMPLETION ${HVN_DESKTOP_DIR}/halvane-cli)
add_custom_command(OUTPUT ${HVN_CLI_MAN} ${HVN_CLI_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:halvane-cli> -DVERSION=${PROJECT_VERSION}
            -DMAN_OUT=${HVN_CLI_MAN} -DCOMPLETION_OUT=${HVN_CLI_COMPLETION}
            -P ${CMAKE_SOURCE_DIR}/cmake/CliDocs.cmake
    DEPENDS halvane-cli ${CMAKE_SOURCE_DIR}/cmake/CliDocs.cmake ${CMAKE_SOURCE_DIR}/cmake/halvane-cli-completion.bash.in
    COMMENT "Writing halvane-cli's man page and bash completion from its --help"
    VERBATIM)
list(APPEND HVN_DESKTOP_OUTPUTS ${HVN_CLI_MAN} ${HVN_CLI_COMPLETION})
add_custom_target(halvane-desktop-files ALL DEPENDS ${HVN_DESKTOP_OUTPUTS})

install(FILES ${HVN_CLI_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${HVN_CLI_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# ---------------------------------------------------------------------------
# Desktop entry, AppStream metainfo and the two file types.
configure_file(packaging/halvane-tool.desktop.in ${HVN_DESKTOP_DIR}/${HVN_APP_ID}.desktop @ONLY)
configure_file(packaging/halvane-tool.metainfo.xml.in ${HVN_DESKTOP_DIR}/${HVN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${HVN_DESKTOP_DIR}/${HVN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${HVN_DESKTOP_DIR}/${HVN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES packaging/halvane-tool-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
    RENAME ${HVN_APP_ID}.xml)

# The fonts are embedded in the program; their licence travels with it.
install(FILES resources/fonts/OFL.txt DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME fonts-OFL.txt)

# Into a prefix of one's own, the desktop learns the file types and the entry at once; a package
# leaves this to the system's own triggers.
install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        find_program(HVN_UPDATE_MIME update-mime-database)
        find_program(HVN_UPDATE_DESKTOP update-desktop-database)
        if(HVN_UPDATE_MIME)
            execute_process(COMMAND \${HVN_UPDATE_MIME} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
        endif()
        if(HVN_UPDATE_DESKTOP)
            execute_process(COMMAND \${HVN_UPDATE_DESKTOP} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
        endif()
    endif()")

# ---------------------------------------------------------------------------
# The Debian package: its dependencies are the libraries the installed programs link, as
# dpkg-shlibdeps finds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${HVN_PROGRAM_NAME})
set(CPACK_PACKAGE_VENDOR "Halvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look after Zephra, Ulmira and Quorin synthesizer units")
set(CPACK_PACKAGE_DESCRIPTION
    "Halvane Tool finds the maker's synthesizer units on their USB-MIDI ports, shows their firmware,
reads and writes their stored settings and flashes firmware files. For the Zephra it builds
wavetables from audio recordings, previews, uploads and reads them back, and keeps them as
wavetable set files. halvane-cli does the same from scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HVN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens the X11 libraries itself rather than linking them, so dpkg-shlibdeps can't
# see them: the two it can't do without are named here, the ones it merely uses when present are
# recommended. Its native file chooser is zenity; without it the program draws its own.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1, zenity")
include(CPack)
