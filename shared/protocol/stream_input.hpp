// Input events: the JSON text messages that the technician's viewer sends to the agent.
//
// One compact JSON object per event, told apart by `t`:
//   "pm" pointer move (x, y from 0 to 65535 across the area shown; p an optional probe number)
//   "pb" pointer button (b "left", "right", "middle", "x1" or "x2"; d true when pressed)
//   "wh" wheel (dx, dy from -1200 to 1200)
//   "kd", "ku" key down and up (c the browser's key code name, such as KeyA or ShiftLeft)
//   "tx" text to type (s, 1 to 64 printable characters)
//   "rel" releases every key and button held down
//   "ack" frame acknowledgement (n the frame mark's number; lc the viewer draws the pointer)
//   "keyframe" asks for a key frame
//   "quality" sets the quality mode (m "auto", "fluid", "light" or "sharp"; v the video decoder)
// Any event but "keyframe", "ack" and "quality" may carry the desktop generation e.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "base/result.hpp"

namespace vls::protocol {

inline constexpr std::size_t kMaxInputSize = 1024;

// Members in their order on the wire; every one but `t` is left out when empty or zero.
struct InputMessage {
  std::string t;        // the event type
  std::int64_t x = 0;   // pm
  std::int64_t y = 0;   // pm
  std::string b;        // pb: the button
  bool d = false;       // pb: pressed
  std::int64_t dx = 0;  // wh
  std::int64_t dy = 0;  // wh
  std::string c;        // kd, ku: the key code name
  std::int64_t n = 0;   // ack: the frame mark's number
  std::string m;        // quality: the mode
  bool lc = false;      // ack: the viewer draws the pointer itself
  std::int64_t p = 0;   // pm: probe number echoed by a later frame mark
  std::int64_t e = 0;   // the desktop generation
  std::int64_t v = 0;   // quality: the viewer's video decoder, 0 or 1
  std::string s;        // tx: the text

  // "keyframe", "ack" and "quality" control the stream; the other events are user input.
  bool IsControl() const { return t == "keyframe" || t == "ack" || t == "quality"; }
};

constexpr auto DescribeJson(base::json::Tag<InputMessage>) {
  namespace json = base::json;
  return json::Record<InputMessage>("InputMessage", json::Member("t", &InputMessage::t),
                                    json::Member("x", &InputMessage::x, json::kOmitEmpty),
                                    json::Member("y", &InputMessage::y, json::kOmitEmpty),
                                    json::Member("b", &InputMessage::b, json::kOmitEmpty),
                                    json::Member("d", &InputMessage::d, json::kOmitEmpty),
                                    json::Member("dx", &InputMessage::dx, json::kOmitEmpty),
                                    json::Member("dy", &InputMessage::dy, json::kOmitEmpty),
                                    json::Member("c", &InputMessage::c, json::kOmitEmpty),
                                    json::Member("n", &InputMessage::n, json::kOmitEmpty),
                                    json::Member("m", &InputMessage::m, json::kOmitEmpty),
                                    json::Member("lc", &InputMessage::lc, json::kOmitEmpty),
                                    json::Member("p", &InputMessage::p, json::kOmitEmpty),
                                    json::Member("e", &InputMessage::e, json::kOmitEmpty),
                                    json::Member("v", &InputMessage::v, json::kOmitEmpty),
                                    json::Member("s", &InputMessage::s, json::kOmitEmpty));
}

// Reads and checks one input event from the viewer. The first failed check gives the error:
// "entrée : taille invalide" (not 1 to 1024 bytes), "entrée illisible: <decoder error>",
// "mesure de déplacement invalide" (a `p` outside "pm", or not an integer from 1 to
// 2,147,483,647), "génération de bureau invalide" (a bad `e`, or one on a control event),
// "décodeur vidéo hors du choix de la qualité" (`v` outside "quality"), "texte hors d'une
// saisie" (`s` outside "tx"), then by type "coordonnées hors limites", "bouton inconnu",
// "molette hors limites", "code de touche invalide", "caractère non imprimable",
// "texte invalide", "accusé d'image invalide", "qualité inconnue", "décodeur vidéo inconnu",
// and "type d'entrée inconnu" for any other type.
base::Result<InputMessage> ParseInput(std::string_view data);

}  // namespace vls::protocol
