# One library target per folder of src/, each seeing only its own folder and
# the folders of the layers below it: an include of a higher layer does not
# build. A layer's view is a folder of links in the build tree
# (include/<layer>/<folder> -> src/<folder>), its one include directory.

set(NODRELLA_WARNINGS
  $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall>
  $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wextra>
  $<$<CXX_COMPILER_ID:MSVC>:/W4>)

# Our warnings for one target.
function(nodrella_warnings target)
  target_compile_options(${target} PRIVATE ${NODRELLA_WARNINGS})
endfunction()

# Our warnings for every target made after the call in the calling folder
# and below it; for folders that build no third-party code.
function(nodrella_warnings_in_folder)
  add_compile_options(${NODRELLA_WARNINGS})
endfunction()

# nodrella_layer(NAME SOURCES <files> [LAYERS <lower layers>] [LINK <libraries>])
function(nodrella_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;LAYERS;LINK" ${ARGN})
  set(folders ${name})
  foreach(lower IN LISTS L_LAYERS)
    get_property(lowerFolders GLOBAL PROPERTY NODRELLA_VIEW_${lower})
    list(APPEND folders ${lowerFolders})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY NODRELLA_VIEW_${name} ${folders})

  set(view ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder IN LISTS folders)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()

  add_library(nodrella_${name} STATIC ${L_SOURCES})
  target_include_directories(nodrella_${name} PUBLIC ${view})
  set(libs)
  foreach(lower IN LISTS L_LAYERS)
    list(APPEND libs nodrella_${lower})
  endforeach()
  target_link_libraries(nodrella_${name} PUBLIC ${libs} ${L_LINK})
  nodrella_warnings(nodrella_${name})
endfunction()
