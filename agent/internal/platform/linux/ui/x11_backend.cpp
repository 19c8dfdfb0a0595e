/*
 * Hands one connection object to both GDI and the window system without opening the display here.
 * GDI gets it as two callbacks that each own a reference, so the connection outlives this function
 * for as long as they do.
 */
#include "agent/internal/platform/linux/ui/x11_backend.hpp"

#include <utility>

#include "agent/internal/platform/linux/ui/built_in_controls.hpp"
#include "agent/internal/platform/linux/ui/x11_connection.hpp"

namespace vls::platform {

X11Backend NewX11Backend(std::string display_name, const base::Clock* clock) {
  std::shared_ptr<X11Connection> connection = NewX11Connection(std::move(display_name));
  std::shared_ptr<GdiX11> gdi = NewGdiX11({
      .connection = [connection] { return connection->Get(); },
      .dpi = [connection] { return connection->Dpi(); },
  });
  std::shared_ptr<X11UserInterface> ui = NewX11UserInterface({
      .connection = connection,
      .clock = clock,
      .gdi = gdi,
      .controls = NewBuiltInControls,
  });
  return {std::move(ui), std::move(gdi)};
}

}  // namespace vls::platform
