// The X authority of displays whose server asks for a cookie: a process-wide table from display
// name to authority file (the file format of Xau, the MIT-MAGIC-COOKIE-1 entries only), which
// every connection of this backend reads when it opens a display of the table. A display not in
// the table is opened as xcb does by itself ($XAUTHORITY, ~/.Xauthority).
//
// Thread safety: any thread.
#pragma once

#include <xcb/xcb.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vls::platform {

// Connections opened from now on to `display` take their cookie from `file`.
void SetX11Authority(const std::string& display, const std::filesystem::path& file);
std::optional<std::filesystem::path> X11AuthorityOf(const std::string& display);

// The cookie of `display` in an authority file: the first MIT-MAGIC-COOKIE-1 entry whose display
// number is the display's, or is empty (any display). None when the file cannot be read.
std::optional<std::string> ReadX11Cookie(const std::filesystem::path& file,
                                         const std::string& display);

// xcb_connect, with the cookie of the table when `display` is in it (a display whose file
// cannot be read, or holds no cookie for it, fails to connect as a refused client would). The
// process ignores SIGPIPE from the first call on (unless it handles it): a write to a server
// gone is then an error of the connection.
xcb_connection_t* ConnectX11(const std::string& display, int* screen);

// xcb_connect, one call at a time in the process. Without an authority of its own xcb looks for
// one through libXau, whose XauFileName writes the file's name into a buffer of its own shared
// by the whole process: two connections opened at once on two threads would race on it. Every
// connection of this process that leaves the authority to xcb opens through here.
xcb_connection_t* XcbConnect(const char* display, int* screen);

}  // namespace vls::platform
