# What `cmake --install` puts where, and the Debian package CPack builds from it.
# Only the program and its data are installed: the tools and tests have no install rules.

install(TARGETS quillmar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The help manager looks next to the executable, then in ../share/quillmar.
install(FILES ${PROJECT_BINARY_DIR}/quillmar.hlp DESTINATION ${CMAKE_INSTALL_DATADIR}/quillmar)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmar.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
if(TARGET quillmar_icons)
  get_target_property(quillmar_icon_sizes quillmar_icons QUILLMAR_ICON_SIZES)
  foreach(size ${quillmar_icon_sizes})
    install(FILES ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/quillmar.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmar.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Software centres list the program from its AppStream metainfo.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/org.example.Quillmar.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian ships manual pages and changelogs compressed, without a time stamp in the gzip
# header so that the same sources give the same package.
find_program(QUILLMAR_GZIP gzip REQUIRED)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${packaging_out}/quillmar.1.gz ${packaging_out}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}
  COMMAND ${QUILLMAR_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/quillmar.1
          > ${packaging_out}/quillmar.1.gz
  COMMAND ${QUILLMAR_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/debian/changelog
          > ${packaging_out}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/quillmar.1 ${PROJECT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(quillmar_docs ALL
  DEPENDS ${packaging_out}/quillmar.1.gz ${packaging_out}/changelog.gz)
install(FILES ${packaging_out}/quillmar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Installing takes what the build made, as `cmake --install` does, instead of first building the
# whole tree, tests and benchmarks included. The Debian package is built from debian/.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
