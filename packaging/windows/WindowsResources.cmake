# Windows resources of an executable: manifest (DPI awareness, common controls 6, asInvoker, Windows
# 10/11), version information from the project version and, when given, the icon as resource 1.
#   wortfang_windows_resources(TARGET DESCRIPTION "German text" [ICON file.ico])
# Call it after the target's OUTPUT_NAME is set: the file name goes into OriginalFilename. Each call
# adds a line to the property WORTFANG_RESOURCE_CASES of the target wortfang_resource_cases, from which
# the resource test learns what to expect (read at generation time, so the order of folders is free).
include_guard(GLOBAL)
add_custom_target(wortfang_resource_cases)

# The icon is drawn by the host build's wortfang-make-icons (the same drawing as the tray and the Linux
# icon theme): the cross build cannot run a Windows tool of its own without wine, so
# scripts/build-windows builds that host tool first and names it here.
set(WORTFANG_HOST_ICON_TOOL "" CACHE FILEPATH
    "Host build of wortfang-make-icons that writes Wortfang.exe's icon (scripts/build-windows sets it)")

# wortfang_windows_icon(VAR TARGET): VAR is the program icon file, empty without the host tool; TARGET
# waits for it to be drawn.
function(wortfang_windows_icon var target)
  set(${var} "" PARENT_SCOPE)
  if(NOT WORTFANG_HOST_ICON_TOOL)
    return()
  endif()
  set(ico ${PROJECT_BINARY_DIR}/packaging/windows/wortfang.ico)
  if(NOT TARGET wortfang_windows_icon)
    add_custom_command(OUTPUT ${ico}
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${WORTFANG_HOST_ICON_TOOL} --ico ${ico}
      DEPENDS ${WORTFANG_HOST_ICON_TOOL}
      COMMENT "Drawing the program icon")
    add_custom_target(wortfang_windows_icon DEPENDS ${ico})
  endif()
  add_dependencies(${target} wortfang_windows_icon)
  set(${var} ${ico} PARENT_SCOPE)
endfunction()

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
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app.manifest.in ${WR_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/resources.rc.in ${dir}/resources.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/resources.rc)
  # windres reads the manifest and the icon itself; CMake does not see those includes.
  set(depends ${WR_MANIFEST})
  if(A_ICON)
    list(APPEND depends ${A_ICON})
  endif()
  set_source_files_properties(${dir}/resources.rc TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS "${depends}")
  set_property(TARGET wortfang_resource_cases APPEND PROPERTY WORTFANG_RESOURCE_CASES
    "    {\"${WR_FILE}\", \"${A_DESCRIPTION}\", ${has_icon}},")
endfunction()
