# `make install` (cmake --install): the program and everything it opens at
# run time go to one folder, lib/tarvok, because the interpreter finds its
# modules beside its own file (the kernel's name for it, so a link to it
# serves); bin/tarvok is that link. The shipped settings, the documentation
# and the manual page go where a user looks for them.
include(GNUInstallDirs)
set(TARVOK_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tarvok)
install(TARGETS tarvok tarvok-bound tarvok_shared tarvokstub
        RUNTIME DESTINATION ${TARVOK_INSTALL_DIR} LIBRARY DESTINATION ${TARVOK_INSTALL_DIR})
foreach(module tarvok-gtk3 tarvok-draw bridge141_unicode)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${TARVOK_INSTALL_DIR})
  endif()
endforeach()
if(TARGET bridge141_unicode)
  install(FILES ${CMAKE_BINARY_DIR}/Tarvok.Bridge.dll DESTINATION ${TARVOK_INSTALL_DIR})
endif()
# The Language Bar's installed set is read from beside the program.
install(FILES docs/languagebar.settings DESTINATION ${TARVOK_INSTALL_DIR})
install(FILES docs/apl-keys.settings DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvok)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${TARVOK_INSTALL_DIR}/tarvok
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarvok\" SYMBOLIC)")
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(FILES docs/tarvok.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
