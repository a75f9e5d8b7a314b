# Installs the page's packages when needed and builds the page.
#
#   cmake -DUI_DIR=<ui> -DNPM=<npm> -DSTEP=install -P page_build.cmake
#   cmake -DUI_DIR=<ui> -DNPM=<npm> -DSTEP=build -DOUT_DIR=<dir> -DSTAMP=<file> -P page_build.cmake
#
# Every build directory (build, build-asan, ...) shares ui/node_modules, so the steps hold a lock
# on ui/: one build never reinstalls the packages while another one is reading them.
cmake_minimum_required(VERSION 3.25)

foreach(var UI_DIR NPM STEP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "page_build.cmake: ${var} is not set")
  endif()
endforeach()

# A package install must never fetch a browser; the end-to-end tests use the system's Chromium.
set(ENV{PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD} 1)

file(LOCK "${UI_DIR}/.npm-ci.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(lock_result)
  message(FATAL_ERROR "page build: cannot lock ${UI_DIR}/.npm-ci.lock: ${lock_result}")
endif()

# npm writes node_modules/.package-lock.json on every install: it is missing when node_modules is,
# and older than package-lock.json when the dependencies changed since.
set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "page build: npm ci in ${UI_DIR}")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "page build: `npm ci` failed in ${UI_DIR} (${result})")
  endif()
  file(TOUCH "${installed}")
endif()

if(STEP STREQUAL "build")
  if(NOT DEFINED OUT_DIR OR NOT DEFINED STAMP)
    message(FATAL_ERROR "page_build.cmake: the build step needs OUT_DIR and STAMP")
  endif()
  execute_process(
    COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
    WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "page build: `npm run build` failed in ${UI_DIR} (${result})")
  endif()
  if(NOT EXISTS "${OUT_DIR}/index.html")
    message(FATAL_ERROR "page build: ${OUT_DIR}/index.html was not produced")
  endif()
  file(TOUCH "${STAMP}")
elseif(NOT STEP STREQUAL "install")
  message(FATAL_ERROR "page_build.cmake: unknown STEP '${STEP}'")
endif()
