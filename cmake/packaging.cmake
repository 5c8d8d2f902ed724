# Install rules and the Debian package (cpack -G DEB, or scripts/package).
include(GNUInstallDirs)

# The application library is private to the program.
set(MIRL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/mirl-mail)
set_target_properties(mirl_mail PROPERTIES INSTALL_RPATH "$ORIGIN/../${MIRL_PRIVATE_LIBDIR}")
install(TARGETS mirl_mail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS app LIBRARY DESTINATION ${MIRL_PRIVATE_LIBDIR})

set(MIRL_APP_ID app.mirlmail.mail)
install(FILES ${CMAKE_SOURCE_DIR}/host/${MIRL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${MIRL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon in the hicolor theme: the mark as SVG, and drawn at the usual sizes.
set(MIRL_ICON_SVG ${CMAKE_SOURCE_DIR}/app/resources/branding/mirl-mail-app-icon.svg)
install(FILES ${MIRL_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${MIRL_APP_ID}.svg)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(_icons)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(_png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${MIRL_APP_ID}.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${_png} ${MIRL_ICON_SVG}
      DEPENDS ${MIRL_ICON_SVG} VERBATIM)
    list(APPEND _icons ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(mirl_icons ALL DEPENDS ${_icons})
else()
  message(WARNING "rsvg-convert not found: the installed icon is the SVG alone")
endif()

set(CPACK_PACKAGE_NAME mirl-mail)
set(CPACK_PACKAGE_VENDOR "Mirl Mail")
set(CPACK_PACKAGE_CONTACT "Mirl Mail developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keyboard-driven mail and calendar for Gmail and Google Calendar")
set(CPACK_PACKAGE_DESCRIPTION
    "Mirl Mail reads, sorts, answers and searches the mail of one or more Gmail accounts, cleans out bulk mail, \
keeps a Google calendar and answers invitations from one window. It starts from a local cache, applies changes \
at once and sends them through an outbox that keeps them across restarts, and shows HTML mail in sandboxed pages.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
# Libraries come from the binaries; what is loaded at run time is named here:
# the web engine's renderer process and the SVG plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inter, fonts-noto-cjk, fonts-noto-color-emoji, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
# The private library is found through the program's run path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/app)
include(CPack)
