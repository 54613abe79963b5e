# What `cmake --install` puts where (GNU layout below the prefix): the program, its
# manual (Help, F1) in share/hostwarden/ where ui/HelpFile.cpp finds it from bin/, the
# manual page and the service; for the desktop program also its menu entry, its icon
# in every size a panel asks for, and its AppStream data for software centres.
include(GNUInstallDirs)

# Relative: below the prefix. Debian 12 keeps system units in /lib/systemd/system,
# which scripts/package chooses.
set(HOSTWARDEN_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where hostwarden.service is installed (a relative path is taken below the prefix)")

install(TARGETS hostwarden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${HOSTWARDEN_ROOT}/res/Hostwarden.html DESTINATION ${CMAKE_INSTALL_DATADIR}/hostwarden)
install(FILES ${HOSTWARDEN_ROOT}/res/hostwarden.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The unit names the program by its installed path, and the prefix may still change
# at install time (cmake --install --prefix), so the unit is written then, straight
# to its place: two installs of one build tree into different prefixes share no file.
install(CODE "
  set(HOSTWARDEN_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hostwarden\")
  set(hw_unit_dir \"${HOSTWARDEN_SYSTEMD_UNIT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${hw_unit_dir}\")
    set(hw_unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${hw_unit_dir}\")
  endif()
  set(hw_unit \"\$ENV{DESTDIR}\${hw_unit_dir}/hostwarden.service\")
  message(STATUS \"Installing: \${hw_unit}\")
  configure_file(\"${HOSTWARDEN_ROOT}/dist/hostwarden.service.in\" \"\${hw_unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${hw_unit}\")
")

if(HOSTWARDEN_BUILD_UI)
  install(FILES ${HOSTWARDEN_ROOT}/res/hostwarden.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${HOSTWARDEN_ROOT}/res/org.example.hostwarden.metainfo.xml.in
    ${HOSTWARDEN_GENERATED}/org.example.hostwarden.metainfo.xml @ONLY)
  install(FILES ${HOSTWARDEN_GENERATED}/org.example.hostwarden.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${HOSTWARDEN_ROOT}/res/icons/hostwarden.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # Made once from the SVG (rsvg-convert -w N -h N), so that no build needs a converter.
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${HOSTWARDEN_ROOT}/res/hicolor/${size}x${size}/hostwarden.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

# The way back from cmake --install: removes every file that the last install of this
# build tree wrote (its install_manifest.txt), and nothing else.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${HOSTWARDEN_ROOT}/cmake/Uninstall.cmake
  COMMENT "Removing the files of the last cmake --install of this build tree")
