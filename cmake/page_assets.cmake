# The built page, Brotli-compressed and compiled into the program as the library
# corvel_page_assets (interface: src/host/common/page_assets.hpp).
#
# ui/ --npm ci (when node_modules is missing or package-lock.json changed)--> node_modules
#     --npm run build--> <build>/page/dist --brotli, page_embed.cmake--> <build>/page/page_assets.cpp
#
# A failing step fails the build of the program.

find_program(CORVEL_NPM npm REQUIRED)
find_program(CORVEL_BROTLI brotli REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(CORVEL_UI_DIR "${CMAKE_SOURCE_DIR}/ui")
set(CORVEL_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
set(CORVEL_PAGE_INSTALLED "${CORVEL_UI_DIR}/node_modules/.package-lock.json")
set(CORVEL_PAGE_STAMP "${CORVEL_PAGE_DIR}/dist.stamp")
set(CORVEL_PAGE_SOURCE "${CORVEL_PAGE_DIR}/page_assets.cpp")

# What the page build reads. Tests and test helpers do not change the built files.
file(GLOB_RECURSE CORVEL_PAGE_INPUTS CONFIGURE_DEPENDS
  "${CORVEL_UI_DIR}/src/*" "${CORVEL_UI_DIR}/public/*")
list(FILTER CORVEL_PAGE_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$|/src/testing/|/src/test-setup\\.ts$")
list(APPEND CORVEL_PAGE_INPUTS
  "${CORVEL_UI_DIR}/index.html"
  "${CORVEL_UI_DIR}/package.json"
  "${CORVEL_UI_DIR}/vite.config.ts"
  "${CORVEL_UI_DIR}/tsconfig.json")

add_custom_command(
  OUTPUT "${CORVEL_PAGE_INSTALLED}"
  COMMAND "${CMAKE_COMMAND}" -DUI_DIR=${CORVEL_UI_DIR} -DNPM=${CORVEL_NPM} -DSTEP=install
          -P "${CMAKE_SOURCE_DIR}/cmake/page_build.cmake"
  DEPENDS "${CORVEL_UI_DIR}/package-lock.json" "${CORVEL_UI_DIR}/package.json"
          "${CMAKE_SOURCE_DIR}/cmake/page_build.cmake"
  COMMENT "Installing the page's packages (npm ci) when needed"
  VERBATIM)

add_custom_command(
  OUTPUT "${CORVEL_PAGE_STAMP}"
  COMMAND "${CMAKE_COMMAND}" -DUI_DIR=${CORVEL_UI_DIR} -DNPM=${CORVEL_NPM} -DSTEP=build
          -DOUT_DIR=${CORVEL_PAGE_DIR}/dist -DSTAMP=${CORVEL_PAGE_STAMP}
          -P "${CMAKE_SOURCE_DIR}/cmake/page_build.cmake"
  DEPENDS "${CORVEL_PAGE_INSTALLED}" ${CORVEL_PAGE_INPUTS}
  COMMENT "Building the page (npm run build)"
  VERBATIM)

add_custom_command(
  OUTPUT "${CORVEL_PAGE_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" -DDIST_DIR=${CORVEL_PAGE_DIR}/dist -DWORK_DIR=${CORVEL_PAGE_DIR}/brotli
          -DBROTLI=${CORVEL_BROTLI} -DOUTPUT=${CORVEL_PAGE_SOURCE}
          -P "${CMAKE_SOURCE_DIR}/cmake/page_embed.cmake"
  DEPENDS "${CORVEL_PAGE_STAMP}" "${CMAKE_SOURCE_DIR}/cmake/page_embed.cmake"
  COMMENT "Compressing the page and generating page_assets.cpp"
  VERBATIM)

add_library(corvel_page_assets STATIC "${CORVEL_PAGE_SOURCE}")
target_include_directories(corvel_page_assets PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_compile_options(corvel_page_assets PRIVATE ${CORVEL_WARNINGS})
# The expander in src/host/common/page_assets.cpp decodes with libbrotlidec.
target_link_libraries(corvel_page_assets PUBLIC PkgConfig::BROTLIDEC)
