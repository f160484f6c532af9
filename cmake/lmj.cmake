# Build conventions shared by every folder: one static library per product folder,
# one unit-test executable (and one live-test executable) per test folder.

set(LMJ_SYSTEM_LIBS user32 gdi32 gdiplus shell32 ole32 oleaut32 advapi32 crypt32 bcrypt winhttp
    runtimeobject ws2_32 shlwapi comctl32 comdlg32 uuid version powrprof)

# lmj_folder_library(<folder> [deps...]): static library lmj_<folder> from src/<folder>/*.cpp.
function(lmj_folder_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  set(deps)
  foreach(d ${ARGN})
    list(APPEND deps lmj_${d})
  endforeach()
  if(srcs)
    add_library(lmj_${name} STATIC ${srcs})
    target_include_directories(lmj_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(lmj_${name} PUBLIC ${deps} ${LMJ_SYSTEM_LIBS})
  else()
    add_library(lmj_${name} INTERFACE)
    target_include_directories(lmj_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(lmj_${name} INTERFACE ${deps} ${LMJ_SYSTEM_LIBS})
  endif()
endfunction()

# A path as Wine sees it (Z: maps the Linux root), with forward slashes.
function(lmj_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
