// Session service messages: the JSON text messages of a remote-control session besides input
// events, frame marks and signalling (file browsing and transfer, clipboard, key combinations,
// Ctrl+Alt+Del, choice of screen, reboot, and the agent's reports about its screen, desktop and
// transfers). File contents travel in file chunks (file_chunk.hpp).
//
// Two validators: ParseViewerService for what the technician's viewer sends, ParseAgentService
// for what the agent's own side produces, checked again where it crosses a process boundary (a
// helper process's messages arriving at the service over a pipe). A transport drops a message
// that fails and answers nothing.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "base/result.hpp"

namespace vls::protocol {

inline constexpr std::size_t kMaxServiceSize = 163840;  // 160 KiB
inline constexpr std::size_t kMaxClipboardSize = 65536;
inline constexpr std::size_t kMaxServiceErrorSize = 300;
inline constexpr std::size_t kMaxDirEntries = 1000;
inline constexpr std::size_t kMaxScreens = 16;
inline constexpr std::int64_t kMaxScreenSide = 16384;

// A screen of the PC: its index, the top-left corner on the virtual desktop and its size.
struct Screen {
  std::int64_t i = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  bool primary = false;

  friend bool operator==(const Screen&, const Screen&) = default;
};

constexpr auto DescribeJson(base::json::Tag<Screen>) {
  namespace json = base::json;
  return json::Record<Screen>("Screen", json::Member("i", &Screen::i),
                              json::Member("x", &Screen::x), json::Member("y", &Screen::y),
                              json::Member("w", &Screen::w), json::Member("h", &Screen::h),
                              json::Member("primary", &Screen::primary, json::kOmitEmpty));
}

// One element of a folder listing.
struct DirEntry {
  std::string n;       // the name
  std::string p;       // the full path
  bool d = false;      // a folder
  std::int64_t s = 0;  // size in bytes
  std::int64_t m = 0;  // last change, seconds since 1970-01-01 UTC
  std::string k;       // kind of a root entry: "desktop", "documents", "downloads" or "drive"

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

constexpr auto DescribeJson(base::json::Tag<DirEntry>) {
  namespace json = base::json;
  return json::Record<DirEntry>("DirEntry", json::Member("n", &DirEntry::n),
                                json::Member("p", &DirEntry::p, json::kOmitEmpty),
                                json::Member("d", &DirEntry::d, json::kOmitEmpty),
                                json::Member("s", &DirEntry::s, json::kOmitEmpty),
                                json::Member("m", &DirEntry::m, json::kOmitEmpty),
                                json::Member("k", &DirEntry::k, json::kOmitEmpty));
}

// Members in their order on the wire; all but `t` left out when empty, zero, false or absent.
struct ServiceMessage {
  std::string t;                    // the message type
  std::string text;                 // clipboard text
  std::optional<std::int64_t> i;    // the screen to show (-1: the whole virtual desktop)
  std::string combo;                // a KeyCombos name
  std::string id;                   // the transfer identifier
  std::string path;                 // a path on the PC
  std::string name;                 // a file name
  std::int64_t size = 0;            // a file size in bytes
  std::vector<Screen> list;         // the screens of the PC
  std::optional<std::int64_t> cur;  // the index of the screen shown
  std::vector<DirEntry> entries;    // a folder listing
  std::string dir;                  // a transfer's direction: "to" or "from" the PC
  std::string state;                // a state, according to `t`
  std::string sha256;               // a file's digest, lower-case hexadecimal
  std::string err;                  // an error text
  bool secure = false;              // desktop announcement: the secure desktop can be reached
  bool sas = false;                 // desktop announcement: Ctrl+Alt+Del can be requested
  std::int64_t e = 0;               // the desktop generation
  bool login = false;               // desktop announcement: the Windows login screen is shown
};

constexpr auto DescribeJson(base::json::Tag<ServiceMessage>) {
  namespace json = base::json;
  using M = ServiceMessage;
  return json::Record<M>(
      "ServiceMessage", json::Member("t", &M::t), json::Member("text", &M::text, json::kOmitEmpty),
      json::Member("i", &M::i, json::kOmitEmpty),
      json::Member("combo", &M::combo, json::kOmitEmpty),
      json::Member("id", &M::id, json::kOmitEmpty),
      json::Member("path", &M::path, json::kOmitEmpty),
      json::Member("name", &M::name, json::kOmitEmpty),
      json::Member("size", &M::size, json::kOmitEmpty),
      json::Member("list", &M::list, json::kOmitEmpty),
      json::Member("cur", &M::cur, json::kOmitEmpty),
      json::Member("entries", &M::entries, json::kOmitEmpty),
      json::Member("dir", &M::dir, json::kOmitEmpty),
      json::Member("state", &M::state, json::kOmitEmpty),
      json::Member("sha256", &M::sha256, json::kOmitEmpty),
      json::Member("err", &M::err, json::kOmitEmpty),
      json::Member("secure", &M::secure, json::kOmitEmpty),
      json::Member("sas", &M::sas, json::kOmitEmpty), json::Member("e", &M::e, json::kOmitEmpty),
      json::Member("login", &M::login, json::kOmitEmpty));
}

// A message from the viewer ("ls", "get", "put", "cancel", "reboot", "clipget", "sas", "clip",
// "keys", "screen"), checked against its type's rules. Errors, first failure wins:
// "service : taille invalide" (not 1 to 163,840 bytes of valid UTF-8), "service illisible:
// <decoder error>", "génération de bureau invalide" (a bad `e`, or one outside "keys"),
// "annonce réservée au poste" (`login` true), then by type "identifiant de transfert invalide",
// "chemin invalide", "nom de fichier invalide", "fichier trop volumineux (512 Mo au plus)",
// "demande Ctrl+Alt+Suppr invalide", "presse-papiers trop long", "raccourci non autorisé",
// "écran inconnu", and "service inconnu" for any other type.
base::Result<ServiceMessage> ParseViewerService(std::string_view data);

// A message of the agent's side ("fx", "ls", "st", "sas", "clip", "desktop", "screens"), checked
// against its type's rules. Errors, first failure wins: the first three of ParseViewerService,
// "message d'erreur trop long" (`err` over 300 bytes), "écran de connexion hors de l'annonce de
// bureau" (`login` outside "desktop"), then by type "identifiant de transfert invalide", "sens de
// transfert inconnu", "état de transfert inconnu", "nom de fichier invalide", "empreinte
// invalide", "taille invalide", "chemin invalide", "dossier trop grand", "élément de dossier
// invalide", "état d'écran inconnu", "état Ctrl+Alt+Suppr inconnu", "accusé Ctrl+Alt+Suppr
// incohérent", "presse-papiers trop long", "annonce de bureau invalide", "liste d'écrans
// invalide", "écran invalide", and "service inconnu" for any other type.
base::Result<ServiceMessage> ParseAgentService(std::string_view data);

}  // namespace vls::protocol
