/*
 * Decodes a service message and checks it against the rules of the side that sent it. Both public
 * parsers go through DecodeService, which bounds the size, reads the JSON and settles the desktop
 * generation; they then apply the rules on `login` (and, for the agent, on `err`) and hand over to
 * CheckViewer or CheckAgent, which choose by `t`. The first failed check gives the error, so
 * moving a check changes what a message with several faults reports.
 */
#include "shared/protocol/service_message.hpp"

#include <boost/json/value.hpp>

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/protocol/key_combos.hpp"
#include "shared/protocol/service_rules.hpp"
#include "shared/protocol/stream_epoch.hpp"

namespace vls::protocol {
namespace {

namespace json = base::json;

constexpr std::int64_t kMaxScreenIndex = 15;
// Counted in bytes of UTF-8, not in characters.
constexpr std::size_t kMaxEntryName = 255;
constexpr std::size_t kSha256HexSize = 64;

// The message as decoded, with `e` raw: a bad generation is a rule broken, not a text that
// cannot be read.
struct ServiceWire : ServiceMessage {
  // Tells an absent `e` from one sent as 0 or null: a "clip" with "e":0 is refused, while one
  // without `e` can pass.
  json::Presence<boost::json::value> raw_e;
};

// Has to list the same members as the ServiceMessage record in the header: one left out here would
// still be written but no longer read. Only "e" differs: it goes to raw_e, so the inherited `e`
// stays 0 until DecodeService sets it.
constexpr auto DescribeJson(json::Tag<ServiceWire>) {
  using M = ServiceMessage;
  return json::Record<ServiceWire>(
      "ServiceMessage", json::Member("t", &M::t), json::Member("text", &M::text),
      json::Member("i", &M::i), json::Member("combo", &M::combo), json::Member("id", &M::id),
      json::Member("path", &M::path), json::Member("name", &M::name),
      json::Member("size", &M::size), json::Member("list", &M::list), json::Member("cur", &M::cur),
      json::Member("entries", &M::entries), json::Member("dir", &M::dir),
      json::Member("state", &M::state), json::Member("sha256", &M::sha256),
      json::Member("err", &M::err), json::Member("secure", &M::secure),
      json::Member("sas", &M::sas), json::Member("e", &ServiceWire::raw_e),
      json::Member("login", &M::login));
}

base::Result<ServiceMessage> DecodeService(std::string_view data) {
  // The size test comes first, so neither the UTF-8 check nor the decoder runs on more than
  // kMaxServiceSize bytes.
  if (data.empty() || data.size() > kMaxServiceSize || !base::ValidUTF8(data)) {
    return base::Fail(base::New("service : taille invalide"));
  }
  ServiceWire wire;
  if (base::Error err = json::Unmarshal(data, wire)) {
    return base::Fail(base::Errorf("service illisible: {}", err));
  }
  ServiceMessage& msg = wire;
  if (wire.raw_e.present) {
    base::Result<std::int64_t> epoch = ParseDesktopEpoch(wire.raw_e.value);
    // Only a key combination is played on a given desktop.
    if (!epoch || msg.t != "keys") return base::Fail(base::New("génération de bureau invalide"));
    msg.e = *epoch;
  }
  // Moves out the ServiceMessage part alone; raw_e stays behind, its value already converted into
  // `e`.
  return static_cast<ServiceMessage&&>(msg);
}

// An absent value is out of range, so "screen" without `i` and "screens" without `cur` are
// refused.
bool InRange(const std::optional<std::int64_t>& v, std::int64_t lo, std::int64_t hi) {
  return v && *v >= lo && *v <= hi;
}

bool ValidDigest(std::string_view hex) {
  if (hex.size() != kSha256HexSize) return false;
  for (char ch : hex) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

base::Error TransferID(const ServiceMessage& msg) {
  return ValidTransferID(msg.id) ? base::Error() : base::New("identifiant de transfert invalide");
}

base::Error CheckViewer(const ServiceMessage& msg) {
  const std::string& t = msg.t;
  if (t == "ls" || t == "get" || t == "put") {
    if (base::Error err = TransferID(msg)) return err;
    // The second argument says whether an empty path will do: yes for "ls" and "put", no for
    // "get", which has to name a file.
    if (base::Error err = CheckPath(msg.path, t != "get")) return err;
    if (t == "put") {
      if (!ValidFileName(msg.name)) return base::New("nom de fichier invalide");
      if (msg.size < 0 || msg.size > kMaxTransferSize) {
        return base::Errorf("fichier trop volumineux ({} Mo au plus)",
                            kMaxTransferSize / (1024 * 1024));
      }
    }
  } else if (t == "cancel") {
    return TransferID(msg);
  } else if (t == "reboot" || t == "clipget") {
    return base::Error();
  } else if (t == "sas") {
    // A viewer only asks, so the fields that carry an answer or an announcement must be empty;
    // `login` was already refused by ParseViewerService.
    if (!msg.state.empty() || !msg.err.empty() || !msg.combo.empty() || msg.secure || msg.sas) {
      return base::New("demande Ctrl+Alt+Suppr invalide");
    }
  } else if (t == "clip") {
    if (msg.text.size() > kMaxClipboardSize) return base::New("presse-papiers trop long");
  } else if (t == "keys") {
    if (FindKeyCombo(msg.combo) == nullptr) return base::New("raccourci non autorisé");
  } else if (t == "screen") {
    if (!InRange(msg.i, -1, kMaxScreenIndex)) return base::New("écran inconnu");
  } else {
    return base::New("service inconnu");
  }
  return base::Error();
}

base::Error CheckTransferReport(const ServiceMessage& msg) {
  if (base::Error err = TransferID(msg)) return err;
  if (msg.dir != "to" && msg.dir != "from") return base::New("sens de transfert inconnu");
  const std::string& state = msg.state;
  if (state != "start" && state != "ack" && state != "done" && state != "error") {
    return base::New("état de transfert inconnu");
  }
  // Name and digest are optional, so a "start" report may carry just its identifier, direction and
  // state; they are checked only when given.
  if (!msg.name.empty() && !ValidFileName(msg.name)) return base::New("nom de fichier invalide");
  if (!msg.sha256.empty() && !ValidDigest(msg.sha256)) return base::New("empreinte invalide");
  if (msg.size < 0 || msg.size > kMaxTransferSize) return base::New("taille invalide");
  return CheckPath(msg.path, true);
}

// CheckPath returns an error, hence the "!": no error means a good path, and an empty one is
// accepted. The date `m` and the kind `k` are not checked, so a date before 1970 (negative)
// passes.
bool ValidEntry(const DirEntry& entry) {
  return !entry.n.empty() && entry.n.size() <= kMaxEntryName && base::ValidUTF8(entry.n) &&
         !detail::HasControlCharacter(entry.n) && !CheckPath(entry.p, true) && entry.s >= 0;
}

base::Error CheckListing(const ServiceMessage& msg) {
  if (base::Error err = TransferID(msg)) return err;
  if (base::Error err = CheckPath(msg.path, true)) return err;
  if (msg.entries.size() > kMaxDirEntries) return base::New("dossier trop grand");
  for (const DirEntry& entry : msg.entries) {
    if (!ValidEntry(entry)) return base::New("élément de dossier invalide");
  }
  return base::Error();
}

base::Error CheckScreens(const ServiceMessage& msg) {
  // `cur` must be present, with -1 standing for the whole virtual desktop. `x` and `y` are left
  // unchecked below, since a screen placed left of or above the origin has negative coordinates.
  if (msg.list.empty() || msg.list.size() > kMaxScreens || !InRange(msg.cur, -1, kMaxScreenIndex)) {
    return base::New("liste d'écrans invalide");
  }
  for (const Screen& screen : msg.list) {
    if (screen.i < 0 || screen.i > kMaxScreenIndex || screen.w < 1 || screen.w > kMaxScreenSide ||
        screen.h < 1 || screen.h > kMaxScreenSide) {
      return base::New("écran invalide");
    }
  }
  return base::Error();
}

base::Error CheckAgent(const ServiceMessage& msg) {
  const std::string& t = msg.t;
  if (t == "fx") return CheckTransferReport(msg);
  if (t == "ls") return CheckListing(msg);
  if (t == "st") {
    const std::string& s = msg.state;
    if (s != "ok" && s != "secure" && s != "capture" && s != "secure-active") {
      return base::New("état d'écran inconnu");
    }
  } else if (t == "sas") {
    if (msg.state != "sent" && msg.state != "blocked")
      return base::New("état Ctrl+Alt+Suppr inconnu");
    // An error text goes with "blocked" only; "sent" together with an error would contradict
    // itself.
    if (msg.state == "sent" && !msg.err.empty())
      return base::New("accusé Ctrl+Alt+Suppr incohérent");
  } else if (t == "clip") {
    if (msg.text.size() > kMaxClipboardSize) return base::New("presse-papiers trop long");
  } else if (t == "desktop") {
    if (!msg.state.empty() || !msg.err.empty()) return base::New("annonce de bureau invalide");
  } else if (t == "screens") {
    return CheckScreens(msg);
  } else {
    return base::New("service inconnu");
  }
  return base::Error();
}

}  // namespace

base::Result<ServiceMessage> ParseViewerService(std::string_view data) {
  base::Result<ServiceMessage> msg = DecodeService(data);
  if (!msg) return msg;
  // Only the PC announces its login screen; a viewer that claims it is not to be believed.
  if (msg->login) return base::Fail(base::New("annonce réservée au poste"));
  // Runs after the `login` rule, so a "desktop" message with `login` true gets that rule's error,
  // not "service inconnu".
  if (base::Error err = CheckViewer(*msg)) return base::Fail(err);
  return msg;
}

base::Result<ServiceMessage> ParseAgentService(std::string_view data) {
  base::Result<ServiceMessage> msg = DecodeService(data);
  if (!msg) return msg;
  // Tested before the type, so the bound holds for every agent message, whether or not its type
  // makes use of `err`.
  if (msg->err.size() > kMaxServiceErrorSize)
    return base::Fail(base::New("message d'erreur trop long"));
  if (msg->login && msg->t != "desktop") {
    return base::Fail(base::New("écran de connexion hors de l'annonce de bureau"));
  }
  if (base::Error err = CheckAgent(*msg)) return base::Fail(err);
  return msg;
}

}  // namespace vls::protocol
