# The Windows executable's resources (plugin/windows/): its application manifest (UTF-8 active
# code page, Windows 10 and later, no elevation) and version information, compiled by LLVM's
# resource tools (Debian's llvm-14: Zig has no resource compiler) into one COFF object that is
# linked in. The executable is a GUI-subsystem program, so Windows opens no console window
# beside the host; its standard output, a pipe the host reads, works all the same.

find_program(TARN_LLVM_RC NAMES llvm-rc-14 llvm-rc)
find_program(TARN_LLVM_CVTRES NAMES llvm-cvtres-14 llvm-cvtres)

# tarn_windows_executable(<target>): the resources and the subsystem for <target>.
function(tarn_windows_executable target)
  if(NOT TARN_LLVM_RC OR NOT TARN_LLVM_CVTRES)
    message(FATAL_ERROR "llvm-rc-14 and llvm-cvtres-14 (Debian's llvm-14) are needed for the "
                        "Windows executable's manifest: run scripts/install-deps")
  endif()
  set(tarn_windows_version "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
  set(tarn_windows_version_commas "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(tarn_windows_manifest ${dir}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/plugin/windows/tarnvistrel-streamdeck.manifest.in
                 ${tarn_windows_manifest} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/plugin/windows/tarnvistrel-streamdeck.rc.in
                 ${dir}/${target}.rc @ONLY)
  # A fixed time stamp: the same sources give the same object. The tools read "/" as the start of
  # an option, so an absolute path such as /check/... would be taken for /c (a code page): the
  # files are named relative to their own folder.
  add_custom_command(OUTPUT ${dir}/${target}-resources.obj
    COMMAND ${TARN_LLVM_RC} /no-preprocess /FO ${target}.res ${target}.rc
    COMMAND ${TARN_LLVM_CVTRES} /MACHINE:X64 /TIMESTAMP:0 /OUT:${target}-resources.obj
            ${target}.res
    WORKING_DIRECTORY ${dir}
    DEPENDS ${dir}/${target}.rc ${tarn_windows_manifest}
    COMMENT "Resources of ${target}.exe"
    VERBATIM)
  # The command's folder may be another than the target's: a target of its own runs it, and the
  # object is marked as generated where the target lives.
  add_custom_target(${target}-resources DEPENDS ${dir}/${target}-resources.obj)
  add_dependencies(${target} ${target}-resources)
  set_source_files_properties(${dir}/${target}-resources.obj TARGET_DIRECTORY ${target}
                              PROPERTIES GENERATED ON EXTERNAL_OBJECT ON)
  target_sources(${target} PRIVATE ${dir}/${target}-resources.obj)
  target_link_options(${target} PRIVATE -Wl,--subsystem,windows)
endfunction()
