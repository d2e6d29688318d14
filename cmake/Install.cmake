# What `cmake --install` puts where, and the Debian package CPack builds from it.
install(TARGETS quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The help manager looks next to the executable, then in ../share/quillmar.
install(FILES ${PROJECT_BINARY_DIR}/quillmar.hlp DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmar)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmar.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET quillmar_icons)
  foreach(size 32 48 64 128 256)
    install(FILES ${PROJECT_BINARY_DIR}/icons/${size}/quillmar.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio CD reader and ripper")
set(CPACK_PACKAGE_DESCRIPTION "Quillmar reads audio CDs from real drives and from disc images
(CUE/BIN, cdrdao TOC, NRG): it lists the table of contents, plays a track, and extracts
tracks to WAV or RAW files, 16 or 8 bits, 44100 or 22050 Hz, reporting every step in a
message list and a log file.")
set(CPACK_PACKAGE_CONTACT "Quillmar developers <quillmar@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillmar developers <quillmar@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
