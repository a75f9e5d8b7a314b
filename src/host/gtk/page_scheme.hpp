#pragma once

namespace corvel::desktop {

/// The window's page comes from the program through this URI scheme.
inline constexpr const char* kPageScheme = "corvel";
/// The entry document of the built-in page.
inline constexpr const char* kPageEntryUri = "corvel://localhost/index.html";

}  // namespace corvel::desktop
