#pragma once
// The link activation extension: a small module that WebKit loads into the
// page's web process. It tells the view each time the user activates a link
// in a way the engine marks as trusted (a real click, Return on a link, a
// tap, an assistive technology's press), which the window alone cannot see:
// an assistive technology talks to the web process directly, and the only
// other sign of it, the navigation's user-gesture flag, is also set for a
// script's click() during any user action.
#include <optional>
#include <string>

namespace vantrel::shell {

// The user message the extension sends for each trusted activation of a
// link; its parameter is the link's absolute address, a string.
inline constexpr char kLinkActivatedMessage[] = "link-activated";

// The folder holding the extension, found relative to the program's own
// executable and nowhere else: beside an installed program in
// ../lib/vantrel-tray/web-extensions, in the build tree in web-extensions.
// nullopt when neither exists.
std::optional<std::string> link_activation_extension_folder();

}  // namespace vantrel::shell
