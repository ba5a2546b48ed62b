# The user manual: tools/make-manual turns docs/guides and docs/reference into HTML pages and an HTML Help
# project, and chmcmd compiles that into Brindlemar.chm beside the programs, where the tray's Help opens it.
# The same pages go to docs/html/ of the source tree, for reading in a browser.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(BRM_CHMCMD chmcmd REQUIRED)

file(GLOB BRM_MANUAL_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/docs/guides/*.html ${CMAKE_SOURCE_DIR}/docs/reference/*.txt)
set(BRM_MANUAL_DIR ${CMAKE_BINARY_DIR}/manual)
# What the unit test of the manual's completeness reads: one "<kind>\t<name>" line per documented entry.
set(BRM_MANUAL_NAMES ${BRM_MANUAL_DIR}/names.txt)
# The compiled manual, beside Brindlemar.exe (the installer takes it from here).
set(BRM_MANUAL_CHM ${CMAKE_BINARY_DIR}/Brindlemar.chm)
# Every example as a script file of its own, which the test manual/examples loads.
set(BRM_MANUAL_EXAMPLES ${BRM_MANUAL_DIR}/examples)

add_custom_command(
  OUTPUT ${BRM_MANUAL_DIR}/Brindlemar.hhp ${BRM_MANUAL_NAMES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make-manual --docs ${CMAKE_SOURCE_DIR}/docs
          --out ${BRM_MANUAL_DIR} --html ${CMAKE_SOURCE_DIR}/docs/html --examples ${BRM_MANUAL_EXAMPLES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-manual ${BRM_MANUAL_SOURCES}
  COMMENT "Generating the manual's pages"
  VERBATIM)
# chmcmd writes the .chm into the project's folder; a failed compile must not leave an old one standing in
# for it, so the copy is made only after chmcmd succeeds.
add_custom_command(
  OUTPUT ${BRM_MANUAL_CHM}
  COMMAND ${CMAKE_COMMAND} -E remove -f ${BRM_MANUAL_DIR}/Brindlemar.chm
  COMMAND ${BRM_CHMCMD} --verbosity 0 Brindlemar.hhp
  COMMAND ${CMAKE_COMMAND} -E copy ${BRM_MANUAL_DIR}/Brindlemar.chm ${BRM_MANUAL_CHM}
  DEPENDS ${BRM_MANUAL_DIR}/Brindlemar.hhp
  WORKING_DIRECTORY ${BRM_MANUAL_DIR}
  COMMENT "Compiling Brindlemar.chm"
  VERBATIM)
add_custom_target(manual ALL DEPENDS ${BRM_MANUAL_CHM})
