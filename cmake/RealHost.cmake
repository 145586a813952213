# Takes the host's libraries from KORVANE_HOST_LIBRARY_DIR, under the names of their stand-ins.

foreach(name logging resource vex_text_bundle lx_supp smb_supp)
  find_library(KORVANE_HOST_${name} ${name} PATHS ${KORVANE_HOST_LIBRARY_DIR} NO_DEFAULT_PATH NO_CACHE REQUIRED)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${KORVANE_HOST_${name}})
  korvane_export(${name})
endforeach()
