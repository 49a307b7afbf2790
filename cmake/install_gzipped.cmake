# pendrake_install_gzipped(<file> <destination> <installed name>)
# Installs <file> compressed as Debian wants manual pages and changelogs:
# gzip -9n, without the name and time, so every build gives the same bytes.
function(pendrake_install_gzipped file destination name)
  get_filename_component(source "${file}" ABSOLUTE)
  set(plain "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}")
  add_custom_command(OUTPUT "${plain}.gz"
                     COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${plain}"
                     COMMAND gzip -9nf "${plain}"
                     DEPENDS "${source}"
                     VERBATIM)
  add_custom_target(gzip_${name} ALL DEPENDS "${plain}.gz")
  install(FILES "${plain}.gz" DESTINATION "${destination}")
endfunction()
