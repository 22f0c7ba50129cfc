# Where the builds go. CMakePresets.json says it once: each preset's tree is its binaryDir, in one
# folder for all of them. This file reads the layout from there, for the build (include) and for the
# scripts (cmake -P cmake/BuildLayout.cmake <name>... prints one path a line), so that nothing else
# spells it.
#
# Beside the trees, that folder holds what they share: the Wine prefix of the Windows tests and
# demonstrations, and what the scripts write.
include_guard(GLOBAL)
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(VELMORA_BUILD_SHARED
  wineprefix  # the Wine prefix
  demo        # the demonstration's output
  bench       # the benchmarks' figures
  logs        # logs of work the scripts run in the background
)

set(_velmora_presets_file "${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json")
cmake_path(NORMAL_PATH _velmora_presets_file)
cmake_path(GET _velmora_presets_file PARENT_PATH _velmora_source_dir)

# _velmora_binary_dir_template(<var> <preset>): the preset's binaryDir as written, its own or the
# first one that the presets it inherits from give.
function(_velmora_binary_dir_template var preset)
  file(READ "${_velmora_presets_file}" presets)
  string(JSON count LENGTH "${presets}" configurePresets)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${presets}" configurePresets ${i} name)
    if(NOT name STREQUAL preset)
      continue()
    endif()
    string(JSON dir ERROR_VARIABLE no_dir GET "${presets}" configurePresets ${i} binaryDir)
    if(NOT no_dir)
      set(${var} "${dir}" PARENT_SCOPE)
      return()
    endif()
    string(JSON parents ERROR_VARIABLE no_parents GET "${presets}" configurePresets ${i} inherits)
    if(no_parents)
      break()
    endif()
    # inherits is one name or an array of names.
    string(JSON kind TYPE "${presets}" configurePresets ${i} inherits)
    if(kind STREQUAL "ARRAY")
      string(JSON n LENGTH "${parents}")
      math(EXPR n "${n} - 1")
      set(names "")
      foreach(j RANGE ${n})
        string(JSON parent GET "${parents}" ${j})
        list(APPEND names "${parent}")
      endforeach()
    else()
      set(names "${parents}")
    endif()
    foreach(parent IN LISTS names)
      _velmora_binary_dir_template(dir "${parent}")
      if(dir)
        set(${var} "${dir}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    break()
  endforeach()
  set(${var} "" PARENT_SCOPE)
endfunction()

# velmora_build_tree(<var> <preset>): the preset's build tree, an absolute path.
function(velmora_build_tree var preset)
  _velmora_binary_dir_template(dir "${preset}")
  if(NOT dir)
    message(FATAL_ERROR "CMakePresets.json has no configure preset '${preset}' with a binaryDir")
  endif()
  string(REPLACE "\${sourceDir}" "${_velmora_source_dir}" dir "${dir}")
  string(REPLACE "\${presetName}" "${preset}" dir "${dir}")
  if(dir MATCHES "\\$")
    message(FATAL_ERROR "binaryDir '${dir}' of preset '${preset}' uses a macro this layout does not expand")
  endif()
  cmake_path(NORMAL_PATH dir)
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()

# velmora_build_root(<var>): the folder of all presets' trees, whose binaryDir names them by preset in
# that folder.
function(velmora_build_root var)
  _velmora_binary_dir_template(dir linux)
  if(NOT dir MATCHES "^(.*)/\\$\\{presetName\\}$")
    message(FATAL_ERROR "binaryDir '${dir}' does not end in /\${presetName}: the presets' trees share no folder")
  endif()
  string(REPLACE "\${sourceDir}" "${_velmora_source_dir}" root "${CMAKE_MATCH_1}")
  cmake_path(NORMAL_PATH root)
  set(${var} "${root}" PARENT_SCOPE)
endfunction()

# velmora_build_path(<var> <name>): the build tree of the preset <name>, or the shared folder <name>.
function(velmora_build_path var name)
  if(name IN_LIST VELMORA_BUILD_SHARED)
    velmora_build_root(root)
    set(${var} "${root}/${name}" PARENT_SCOPE)
  else()
    velmora_build_tree(tree "${name}")
    set(${var} "${tree}" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # The names follow the file's own on the command line: cmake -P <file> <name>...
  set(names "")
  foreach(i RANGE ${CMAKE_ARGC})
    if(DEFINED first AND i GREATER_EQUAL first AND i LESS CMAKE_ARGC)
      list(APPEND names "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "-P")
      math(EXPR first "${i} + 2")
    endif()
  endforeach()
  if(NOT names)
    string(JOIN ", " shared ${VELMORA_BUILD_SHARED})
    message(FATAL_ERROR "usage: cmake -P BuildLayout.cmake <name>..., each a preset or one of: ${shared}")
  endif()
  foreach(name IN LISTS names)
    velmora_build_path(path "${name}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${path}")
  endforeach()
endif()
