# Windows resources of an executable: manifest (DPI awareness, common controls 6, asInvoker, Windows
# 10/11), version information from the project version and, when given, the icon as resource 1.
#   wortfang_windows_resources(TARGET DESCRIPTION "German text" [ICON file.ico])
# Call it after the target's OUTPUT_NAME is set: the file name goes into OriginalFilename. Each call
# is recorded in the global property WORTFANG_RESOURCE_CASES ("target|description|0 or 1" entries),
# from which the resource test learns what to expect.
set(WORTFANG_RESOURCE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

function(wortfang_windows_resources target)
  cmake_parse_arguments(A "" "DESCRIPTION;ICON" "" ${ARGN})
  if(NOT A_DESCRIPTION)
    message(FATAL_ERROR "wortfang_windows_resources(${target}): DESCRIPTION missing")
  endif()
  get_target_property(WR_NAME ${target} OUTPUT_NAME)
  if(NOT WR_NAME)
    set(WR_NAME ${target})
  endif()
  set(WR_FILE "${WR_NAME}.exe")
  set(WR_DESCRIPTION "${A_DESCRIPTION}")
  set(WR_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(WR_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources/${target})
  set(WR_MANIFEST ${dir}/${WR_NAME}.manifest)
  set(WR_ICON_LINE "")
  set(has_icon 0)
  if(A_ICON)
    set(WR_ICON_LINE "1 ICON \"${A_ICON}\"")
    set(has_icon 1)
  endif()
  configure_file(${WORTFANG_RESOURCE_TEMPLATES}/app.manifest.in ${WR_MANIFEST} @ONLY)
  configure_file(${WORTFANG_RESOURCE_TEMPLATES}/resources.rc.in ${dir}/resources.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/resources.rc)
  # windres reads the manifest and the icon itself; CMake does not see those includes.
  set(depends ${WR_MANIFEST})
  if(A_ICON)
    list(APPEND depends ${A_ICON})
  endif()
  set_source_files_properties(${dir}/resources.rc TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS "${depends}")
  set_property(GLOBAL APPEND PROPERTY WORTFANG_RESOURCE_CASES "${WR_FILE}|${A_DESCRIPTION}|${has_icon}")
endfunction()
