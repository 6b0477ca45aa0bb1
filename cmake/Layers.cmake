# mk_layer(TARGET FOLDER): TARGET may include its own headers as "FOLDER/…" and
# nothing else of src/: its include root is a folder of the build tree that
# holds only a link named FOLDER to src/FOLDER. A layer sees another layer's
# headers only by linking that layer's target, so a forbidden include (a domain
# including a shell header) fails to compile instead of waiting for a review.
function(mk_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  set(link ${root}/${folder})
  cmake_path(GET link PARENT_PATH parent)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${MK_SOURCE_ROOT}/src/${folder} ${link} SYMBOLIC COPY_ON_ERROR)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
