# tv_embed_assets(<target>): compiles the embedded front end into <target>.
# The real page comes from ui/dist (built by `npm run build`); with TESSAVORN_REAL_UI=OFF, or when ui/dist has
# not been built, a small fixture page stands in.
function(tv_embed_assets target)
  set(real_dist "${CMAKE_SOURCE_DIR}/ui/dist")
  set(fixture "${CMAKE_SOURCE_DIR}/tools/asset-table/fixture")
  if(TESSAVORN_REAL_UI AND EXISTS "${real_dist}/index.html")
    set(folder "${real_dist}")
  else()
    if(TESSAVORN_REAL_UI)
      message(WARNING "ui/dist is missing (run `npm run build` in ui/): embedding the fixture page")
    endif()
    set(folder "${fixture}")
  endif()
  # Re-globbed at every build so renamed (content-hashed) files regenerate the table.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${folder}/*")
  set(out "${CMAKE_BINARY_DIR}/generated/assets_generated.cc")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND tv-asset-table "${folder}" "${out}"
    DEPENDS tv-asset-table ${inputs}
    COMMENT "Packing the front end from ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PUBLIC PkgConfig::BROTLI)
endfunction()
