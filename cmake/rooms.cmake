# The program's rooms, one static library each. A room may use the rooms after it in this
# list and no other. Its sources are compiled against a view of the source tree that holds
# only those rooms and itself, so that an include of a room above it does not build.
set(FVS_ROOMS run delivery split xmlscan messages core platform)

# The rooms room may use, itself first: the list from room to its end.
function(fvs_rooms_below room out)
  list(FIND FVS_ROOMS ${room} at)
  if(at LESS 0)
    message(FATAL_ERROR "no room ${room}")
  endif()
  list(SUBLIST FVS_ROOMS ${at} -1 below)
  set(${out} ${below} PARENT_SCOPE)
endfunction()

# The view of room: a folder in the build tree holding, for each room it may use, a
# symbolic link to that room's folder under src/. Its sources include "room/file.h"
# relative to this folder, so a room it may not use is not there to be found.
function(fvs_room_view room out)
  set(view ${PROJECT_BINARY_DIR}/room-views/${room})
  fvs_rooms_below(${room} visible)
  file(MAKE_DIRECTORY ${view})
  file(GLOB entries LIST_DIRECTORIES true ${view}/*)
  foreach(entry ${entries})
    get_filename_component(name ${entry} NAME)
    if(NOT name IN_LIST visible)
      file(REMOVE ${entry})
    endif()
  endforeach()
  foreach(other ${visible})
    set(link ${view}/${other})
    set(target ${PROJECT_SOURCE_DIR}/src/${other})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} linked)
      if(linked STREQUAL target)
        continue()
      endif()
      file(REMOVE ${link})
    endif()
    file(CREATE_LINK ${target} ${link} SYMBOLIC RESULT failure)
    if(failure)
      message(FATAL_ERROR "cannot link the view ${link} of the room ${room}: ${failure}")
    endif()
  endforeach()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# The sources of room. The platform room is its portable front and the files of system
# calls of the system built for; the failure injection is added only by the test build.
function(fvs_room_sources room out)
  set(folder ${PROJECT_SOURCE_DIR}/src/${room})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(room STREQUAL run)
    list(REMOVE_ITEM sources ${folder}/main.cpp)
  elseif(room STREQUAL platform)
    list(FILTER sources EXCLUDE REGEX "/(os_[^/]*|fault_injection)\\.cpp$")
    if(WIN32)
      set(patterns os_win32*.cpp)
    elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      set(patterns os_posix*.cpp os_linux*.cpp)
    else()
      set(patterns os_posix*.cpp)
    endif()
    list(TRANSFORM patterns PREPEND ${folder}/)
    file(GLOB system_sources CONFIGURE_DEPENDS ${patterns})
    # The rules of the Windows layer make no system call and are built everywhere, so that
    # the Linux unit tests check them; only the Windows executables use them.
    list(APPEND system_sources ${folder}/os_win32_rules.cpp)
    list(REMOVE_DUPLICATES system_sources)
    list(APPEND sources ${system_sources})
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# fvs_add_room(TARGET ROOM [SOURCE...]): room as the static library TARGET, compiled with
# the warnings against the room's view, with any further sources.
function(fvs_add_room target room)
  fvs_room_sources(${room} sources)
  fvs_room_view(${room} view)
  add_library(${target} STATIC ${sources} ${ARGN})
  if(WIN32 AND room STREQUAL platform)
    target_link_libraries(${target} PUBLIC shell32)  # the wide command line's arguments
  endif()
  target_include_directories(${target} PRIVATE ${view})
  target_compile_options(${target} PRIVATE ${FVS_WARNINGS})
endfunction()

# fvs_add_rooms(PREFIX [DEFINITIONS ...] [OPTIONS ...]): every room as PREFIX_ROOM. Each
# links the room right below it, but for the platform room, which the executable names
# itself: the test build links a twin of it that fails on request. The definitions and
# options reach whatever links the rooms, so that all agree on the layer's types.
function(fvs_add_rooms prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINITIONS;OPTIONS")
  set(above "")
  foreach(room ${FVS_ROOMS})
    fvs_add_room(${prefix}_${room} ${room})
    target_compile_definitions(${prefix}_${room} PUBLIC ${arg_DEFINITIONS})
    target_compile_options(${prefix}_${room} PUBLIC ${arg_OPTIONS})
    if(above AND NOT room STREQUAL platform)
      target_link_libraries(${above} PUBLIC ${prefix}_${room})
    endif()
    set(above ${prefix}_${room})
  endforeach()
endfunction()

# The program rooms of PREFIX in link order, top to bottom, without the platform room.
function(fvs_program_rooms prefix out)
  set(libraries ${FVS_ROOMS})
  list(REMOVE_ITEM libraries platform)
  list(TRANSFORM libraries PREPEND ${prefix}_)
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()
