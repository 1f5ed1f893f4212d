# One function builds the render side against one renderer SDK variant (current or previous).
# Each subsystem folder of lumo_render_max/ becomes a static library; the function links them
# into the shared deliverable solvanefx_lumo in the variant's own output folder.

# sol_collect_sources(<out-var> <folder>): the .cpp files of a folder and of its immediate
# subfolders (max/cameras/).
function(sol_collect_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*/*.cpp")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# solvane_render_variant(<suffix> SDK <lumo target> UTILS <utils target> OUTDIR <dir>
#                        [EXTRA_DIRS <folders compiled into every subsystem library>])
# The current variant has an empty suffix: its libraries are solvane_cache, solvane_volume, ...
function(solvane_render_variant suffix)
  cmake_parse_arguments(V "" "SDK;UTILS;OUTDIR" "EXTRA_DIRS" ${ARGN})
  set(root ${CMAKE_SOURCE_DIR}/lumo_render_max)
  set(prev "")
  foreach(sub cache volume particles lumo max)
    set(lib solvane_${sub}${suffix})
    sol_collect_sources(srcs ${root}/${sub})
    foreach(extra ${V_EXTRA_DIRS})
      sol_collect_sources(more ${root}/${extra}/${sub})
      list(APPEND srcs ${more})
    endforeach()
    # Sources that only the deliverable may hold (the library-wide allocator operators).
    list(FILTER srcs EXCLUDE REGEX "/deliverable_[^/]*\\.cpp$")
    if(NOT srcs)
      set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${root})
    foreach(extra ${V_EXTRA_DIRS})
      target_include_directories(${lib} BEFORE PUBLIC ${root}/${extra})
    endforeach()
    target_link_libraries(${lib} PUBLIC ${V_UTILS} ${V_SDK} sol_loader_api ${prev} ZLIB::ZLIB Threads::Threads)
    target_compile_options(${lib} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    set(prev ${lib})
  endforeach()

  file(GLOB deliverable_srcs CONFIGURE_DEPENDS "${root}/max/deliverable_*.cpp")
  add_library(solvanefx_lumo${suffix} SHARED ${deliverable_srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  set_target_properties(solvanefx_lumo${suffix} PROPERTIES
    OUTPUT_NAME solvanefx_lumo
    LIBRARY_OUTPUT_DIRECTORY ${V_OUTDIR}
    LINK_DEPENDS ${root}/max/exports.map)
  target_compile_options(solvanefx_lumo${suffix} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_options(solvanefx_lumo${suffix} PRIVATE
    "-Wl,--version-script=${root}/max/exports.map" ${SOL_NO_UNDEFINED})
  target_link_libraries(solvanefx_lumo${suffix} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,solvane_max${suffix}>" ${V_UTILS} ${V_SDK})
endfunction()
