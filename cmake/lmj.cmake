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

# lmj_delay_load(<program> <dll>...): the program imports these system DLLs delay-loaded. The
# loader resolves ordinary imports at start, looking in the program's own folder first (which
# the user can write), before any code of ours could stop it; a delay-loaded DLL is loaded on
# first use through LoadLibrary, after the program restricted DLL loading to the system folder
# (LoadDllsFromSystemFolderOnly, src/win/system_folder.h). The imports left are all on the
# system's list of known DLLs, which always come from the system folder.
# For each DLL a delay-import library is made from every export the toolchain's import library
# lists, under the same name in a folder searched first, so the "-l<dll>" that any library of
# the program brings picks it.
function(lmj_delay_load program)
  set(dir ${CMAKE_BINARY_DIR}/delay_imports)
  file(MAKE_DIRECTORY ${dir})
  foreach(dll ${ARGN})
    set(def ${dir}/${dll}.def)
    set(lib ${dir}/lib${dll}.a)
    if(NOT TARGET lmj_delay_${dll})
      find_library(LMJ_IMPORT_${dll} NAMES ${dll} REQUIRED)
      execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${LMJ_IMPORT_${dll}}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot read the exports of ${LMJ_IMPORT_${dll}}")
      endif()
      string(REGEX MATCHALL " I __imp_[^\n]+" imports "${symbols}")
      set(text "LIBRARY ${dll}.dll\nEXPORTS\n")
      foreach(entry ${imports})
        string(REGEX REPLACE " I __imp_" "" name "${entry}")
        # An import without code of its own is data.
        string(FIND "${symbols}" " T ${name}\n" code)
        if(code EQUAL -1)
          string(APPEND text "  ${name} DATA\n")
        else()
          string(APPEND text "  ${name}\n")
        endif()
      endforeach()
      file(WRITE ${def}.new "${text}")
      file(COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
      add_custom_command(OUTPUT ${lib}
        COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll}.dll --output-delaylib ${lib}
        DEPENDS ${def} VERBATIM)
      add_custom_target(lmj_delay_${dll} DEPENDS ${lib})
    endif()
    add_dependencies(${program} lmj_delay_${dll})
    set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${lib})
  endforeach()
  target_link_directories(${program} BEFORE PRIVATE ${dir})
  # The helper that loads a DLL on first use; the program needs it before the archive that has it.
  target_link_options(${program} PRIVATE LINKER:-u,__delayLoadHelper2)
  target_link_libraries(${program} PRIVATE delayimp)
endfunction()
