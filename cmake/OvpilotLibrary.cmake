# One static library per subsystem folder; sources are picked up by glob so a
# new file needs no edit here.
set_property(GLOBAL PROPERTY OVPILOT_ALL_LIBS "")
set_property(GLOBAL PROPERTY OVPILOT_LIBRARY_SOURCES "")
# Off compiles each library file on its own, as scripts/compile-alone.sh does;
# -DCMAKE_UNITY_BUILD=OFF turns it off too.
option(OVPILOT_UNITY_BUILD "Compile each library folder as one source" ON)
if(OVPILOT_UNITY_BUILD AND (NOT DEFINED CMAKE_UNITY_BUILD OR CMAKE_UNITY_BUILD))
  set(OVPILOT_LIBRARY_UNITY ON)
else()
  set(OVPILOT_LIBRARY_UNITY OFF)
endif()
function(ovpilot_library folder)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(ovp_${folder} STATIC ${srcs})
    # The folder's files compiled as one: the headers they share are then
    # compiled once, not once per file, which was most of the work. So names
    # in the anonymous namespaces of one folder's files must differ, and a
    # file may use another's such name without an error: CI compiles each
    # file alone as well (scripts/compile-alone.sh, from the list below).
    set_target_properties(ovp_${folder} PROPERTIES UNITY_BUILD ${OVPILOT_LIBRARY_UNITY} UNITY_BUILD_BATCH_SIZE 0)
    set_property(GLOBAL APPEND PROPERTY OVPILOT_LIBRARY_SOURCES ${srcs})
    set(scope PUBLIC)
  else()
    # A folder that so far holds only headers.
    add_library(ovp_${folder} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(ovp_${folder} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(ovp_${folder} ${scope} ${ARGN} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY OVPILOT_ALL_LIBS ovp_${folder})
  if(srcs)
    # Layer check, built with everything: every object of the folder linked
    # into a program with only the libraries the folder names, so a call into
    # a folder above it fails the build.
    add_executable(ovp_${folder}_layer_check ${OVPILOT_LAYER_CHECK_MAIN})
    target_link_libraries(ovp_${folder}_layer_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,ovp_${folder}>")
    # A failed link names the layer rule before the linker's own lines.
    set_target_properties(ovp_${folder}_layer_check PROPERTIES
      CXX_LINKER_LAUNCHER "${OVPILOT_LAYER_CHECK_LINK};${folder}")
  endif()
endfunction()
set(OVPILOT_LAYER_CHECK_LINK ${CMAKE_CURRENT_LIST_DIR}/LayerCheckLink.sh)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layer_check_main.cpp CONTENT "int main() { return 0; }\n")
set(OVPILOT_LAYER_CHECK_MAIN ${PROJECT_BINARY_DIR}/layer_check_main.cpp)

