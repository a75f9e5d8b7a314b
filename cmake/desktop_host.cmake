# The desktop window on Linux: GTK 3 + WebKitGTK 4.1 (Debian's libwebkit2gtk-4.1-dev).
#
#   corvel_desktop_logic  what the window host decides without a display (host-service grants,
#                         bridge messages, drags from other programs); plain C++, its tests run
#                         in corvel_tests
#   corvel_desktop_host   the window itself (src/host/gtk/desktop_host.cpp, its input rules in
#                         window_input.cpp, its host services in desktop_services.cpp, and the GTK
#                         units it is built from), linked into corvel-window, the program that
#                         `corvel` hands a window start to
#
# A macOS backend would be another library behind src/host/gtk/desktop_host.hpp's interface.
#
# Included at the end of CMakeLists.txt, after the program and the test binary exist.

find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

option(CORVEL_DEV_SERVER "Load the window's page from the development server on port 1420 (npm run dev)" OFF)

set(CORVEL_GTK_DIR "${CMAKE_SOURCE_DIR}/src/host/gtk")

add_library(corvel_desktop_logic STATIC
  "${CORVEL_GTK_DIR}/bridge_message.cpp"
  "${CORVEL_GTK_DIR}/automation_seam.cpp"
  "${CORVEL_GTK_DIR}/host_requests.cpp"
  "${CORVEL_GTK_DIR}/outside_drag.cpp"
  "${CORVEL_GTK_DIR}/display_failure.cpp")
target_compile_options(corvel_desktop_logic PRIVATE ${CORVEL_WARNINGS})
target_link_libraries(corvel_desktop_logic PUBLIC corvel_hosts)
target_precompile_headers(corvel_desktop_logic REUSE_FROM corvel_core)

# The window's default icon: icons/32x32.png as raw RGBA, decoded when the program is built.
add_executable(corvel_window_icon_embed "${CORVEL_GTK_DIR}/window_icon_embed.cpp")
target_compile_options(corvel_window_icon_embed PRIVATE ${CORVEL_WARNINGS})
target_link_libraries(corvel_window_icon_embed PRIVATE PkgConfig::GDK_PIXBUF)
set(CORVEL_WINDOW_ICON_SOURCE "${CMAKE_BINARY_DIR}/desktop/window_icon.cpp")
add_custom_command(
  OUTPUT "${CORVEL_WINDOW_ICON_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/desktop"
  COMMAND corvel_window_icon_embed "${CMAKE_SOURCE_DIR}/icons/32x32.png" "${CORVEL_WINDOW_ICON_SOURCE}"
  DEPENDS corvel_window_icon_embed "${CMAKE_SOURCE_DIR}/icons/32x32.png"
  COMMENT "Compiling in the window icon (icons/32x32.png as RGBA)"
  VERBATIM)

add_library(corvel_desktop_host STATIC
  "${CORVEL_GTK_DIR}/desktop_host.cpp"
  "${CORVEL_GTK_DIR}/desktop_services.cpp"
  "${CORVEL_GTK_DIR}/desktop_notifications.cpp"
  "${CORVEL_GTK_DIR}/window_input.cpp"
  "${CORVEL_GTK_DIR}/bridge_channel.cpp"
  "${CORVEL_GTK_DIR}/event_delivery.cpp"
  "${CORVEL_GTK_DIR}/native_dialogs.cpp"
  "${CORVEL_GTK_DIR}/page_reply.cpp"
  "${CORVEL_GTK_DIR}/page_view.cpp"
  "${CORVEL_GTK_DIR}/startup_marks.cpp"
  "${CORVEL_GTK_DIR}/view_drags.cpp"
  "${CORVEL_GTK_DIR}/window_chrome.cpp"
  "${CORVEL_GTK_DIR}/window_uniqueness.cpp"
  "${CORVEL_WINDOW_ICON_SOURCE}")
target_include_directories(corvel_desktop_host PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_compile_options(corvel_desktop_host PRIVATE ${CORVEL_WARNINGS})
target_link_libraries(corvel_desktop_host PUBLIC corvel_desktop_logic PkgConfig::WEBKITGTK)
target_precompile_headers(corvel_desktop_host REUSE_FROM corvel_core)
if(CORVEL_DEV_SERVER)
  target_compile_definitions(corvel_desktop_host PRIVATE CORVEL_DEV_SERVER_URL="http://localhost:1420/")
endif()

# The window's program: `corvel` hands a window start over to it.
add_executable(corvel-window "${CMAKE_SOURCE_DIR}/src/app/window_main.cpp")
target_compile_options(corvel-window PRIVATE ${CORVEL_WARNINGS})
target_link_libraries(corvel-window PRIVATE corvel_app corvel_desktop_host)
target_precompile_headers(corvel-window REUSE_FROM corvel_core)
set_target_properties(corvel-window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# A window start needs both programs: building `corvel` builds its window too.
add_dependencies(corvel corvel-window)
if(TARGET corvel_tests)
  # The GLib reference and source owners are tested without a display.
  pkg_check_modules(GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)
  target_link_libraries(corvel_tests PRIVATE corvel_desktop_logic PkgConfig::GOBJECT)
  # What tests/desktop drags onto the window: a stand-in for a file manager.
  add_executable(corvel_drag_source "${CMAKE_SOURCE_DIR}/tests/desktop/drag_source.cpp")
  target_compile_options(corvel_drag_source PRIVATE ${CORVEL_WARNINGS})
  target_link_libraries(corvel_drag_source PRIVATE PkgConfig::GTK3)
  set_target_properties(corvel_drag_source PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # What tests/desktop shows notifications on: a stand-in for the desktop's notification service.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(corvel_notification_server "${CMAKE_SOURCE_DIR}/tests/desktop/notification_server.cpp")
  target_compile_options(corvel_notification_server PRIVATE ${CORVEL_WARNINGS})
  target_link_libraries(corvel_notification_server PRIVATE PkgConfig::GIO)
  set_target_properties(corvel_notification_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
