# Build conventions shared by every folder: one static library per product folder,
# one unit-test executable (and one live-test executable) per test folder.

# lmj_folder_library(<folder> [deps...] [SYSTEM libs...]): static library lmj_<folder> from
# src/<folder>/*.cpp, linked with the product libraries it builds on and the system libraries
# its own code calls (each folder names only what it uses).
function(lmj_folder_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SYSTEM")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  set(deps)
  foreach(d ${arg_UNPARSED_ARGUMENTS})
    list(APPEND deps lmj_${d})
  endforeach()
  add_library(lmj_${name} STATIC ${srcs})
  target_include_directories(lmj_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(lmj_${name} PUBLIC ${deps} ${arg_SYSTEM})
endfunction()

# A path as Wine sees it (Z: maps the Linux root), with forward slashes.
function(lmj_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
