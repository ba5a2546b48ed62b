# The archive the installer carries (RCDATA "BRINDLEMAR.ZIP"): what an installation holds, made from the
# built files on every build that changes one of them, so no built program is ever committed.
set(BRM_ARCHIVE ${CMAKE_BINARY_DIR}/Brindlemar.zip)
set(BRM_ARCHIVE_DIR ${CMAKE_BINARY_DIR}/archive)
file(GLOB BRM_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.brm)
set(BRM_ARCHIVE_SOURCES ${CMAKE_SOURCE_DIR}/res/Brindlemar.brm ${CMAKE_SOURCE_DIR}/LICENSE
  ${CMAKE_SOURCE_DIR}/res/setup/ux/uninstall.brm ${BRM_EXAMPLES})
set(BRM_ARCHIVE_COPIES
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/res/Brindlemar.brm ${BRM_ARCHIVE_DIR}/Brindlemar.brm
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/LICENSE ${BRM_ARCHIVE_DIR}/License.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/res/setup/ux/uninstall.brm ${BRM_ARCHIVE_DIR}/Uninstall.brm)
set(BRM_ARCHIVE_NAMES Brindlemar.exe Brindlemar.brm License.txt Uninstall.brm)
if(EXISTS ${CMAKE_SOURCE_DIR}/res/companions/Framepeek.brm)
  list(APPEND BRM_ARCHIVE_SOURCES ${CMAKE_SOURCE_DIR}/res/companions/Framepeek.brm)
  list(APPEND BRM_ARCHIVE_COPIES COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/res/companions/Framepeek.brm
    ${BRM_ARCHIVE_DIR}/Framepeek.brm)
  list(APPEND BRM_ARCHIVE_NAMES Framepeek.brm)
endif()
set(BRM_ARCHIVE_DEPENDS Brindlemar)
if(BRM_MANUAL_CHM)
  list(APPEND BRM_ARCHIVE_SOURCES ${BRM_MANUAL_CHM})
  list(APPEND BRM_ARCHIVE_DEPENDS manual)
  list(APPEND BRM_ARCHIVE_COPIES COMMAND ${CMAKE_COMMAND} -E copy ${BRM_MANUAL_CHM} ${BRM_ARCHIVE_DIR}/Brindlemar.chm)
  list(APPEND BRM_ARCHIVE_NAMES Brindlemar.chm)
endif()
if(BRM_EXAMPLES)
  list(APPEND BRM_ARCHIVE_COPIES COMMAND ${CMAKE_COMMAND} -E copy ${BRM_EXAMPLES} ${BRM_ARCHIVE_DIR}/Examples/)
  list(APPEND BRM_ARCHIVE_NAMES Examples)
endif()
# The installed interpreter carries no debugging information: a third of the size.
add_custom_command(OUTPUT ${BRM_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRM_ARCHIVE_DIR} ${BRM_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BRM_ARCHIVE_DIR}/Examples
  COMMAND ${CMAKE_STRIP} -o ${BRM_ARCHIVE_DIR}/Brindlemar.exe $<TARGET_FILE:Brindlemar>
  ${BRM_ARCHIVE_COPIES}
  COMMAND ${CMAKE_COMMAND} -E chdir ${BRM_ARCHIVE_DIR} ${CMAKE_COMMAND} -E tar cf ${BRM_ARCHIVE} --format=zip
    ${BRM_ARCHIVE_NAMES}
  DEPENDS ${BRM_ARCHIVE_DEPENDS} ${BRM_ARCHIVE_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/Archive.cmake
  COMMENT "Packing the installer's archive"
  VERBATIM)
add_custom_target(archive DEPENDS ${BRM_ARCHIVE})
set(BRM_SETUP_SCRIPTS ${CMAKE_SOURCE_DIR}/res/setup/main.brm ${CMAKE_SOURCE_DIR}/res/setup/ux/install.brm
  ${CMAKE_SOURCE_DIR}/res/setup/ux/uninstall.brm ${CMAKE_SOURCE_DIR}/res/setup/ux/window.brm
  ${CMAKE_SOURCE_DIR}/LICENSE ${BRM_ARCHIVE})
set_property(SOURCE res/BrindlemarSetup.rc APPEND PROPERTY OBJECT_DEPENDS ${BRM_SETUP_SCRIPTS})
