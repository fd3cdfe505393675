# What a user installs: the vestra tool, and the plug-in with the voice bank and the rhythm
# samples it looks for beside itself.
#   Linux:   PREFIX/lib/qzvestra/{qzvestra.hmx, programs.txt, Rhythm/, vestra} and
#            PREFIX/bin/vestra, a link to the tool there (the tool finds the plug-in's
#            files beside its real path). CPack makes a .deb.
#   Windows: one folder with qzvestra.hmx, programs.txt, Rhythm/ and vestra.exe, the way a
#            media player keeps its plug-ins. CPack makes a .zip.

if(WIN32)
  set(QZ_INSTALL_DIR .)
else()
  set(QZ_INSTALL_DIR lib/qzvestra)
endif()

# The files themselves (the plug-in's import library and the like stay out).
foreach(target qz_plugin vestra)
  if(TARGET ${target})
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${QZ_INSTALL_DIR})
  endif()
endforeach()
if(EXISTS ${PROJECT_SOURCE_DIR}/examples/programs.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/programs.txt DESTINATION ${QZ_INSTALL_DIR})
endif()
install(FILES ${QZ_RHYTHM_WAVS} DESTINATION ${QZ_INSTALL_DIR}/Rhythm)

if(NOT WIN32 AND TARGET vestra)
  set(QZ_TOOL_LINK ${CMAKE_BINARY_DIR}/install-link/vestra)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-link)
  file(CREATE_LINK ../lib/qzvestra/vestra ${QZ_TOOL_LINK} SYMBOLIC)
  install(FILES ${QZ_TOOL_LINK} DESTINATION bin)
endif()

set(CPACK_PACKAGE_NAME qzvestra)
set(CPACK_PACKAGE_VENDOR "qzvestra")
set(CPACK_PACKAGE_CONTACT "qzvestra developers <qzvestra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VESTRA song player: the qzvestra plug-in and the vestra tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Plays VESTRA FM songs (.fpy, .fpy2) on a YM2608 emulation and MIDI songs (.mpy,\n .mpw2, .mpsmv) and Standard MIDI Files on a built-in FM synthesizer; vestra renders\n them to WAV, FLAC, Ogg, Opus or MP3.")
endif()
include(CPack)
