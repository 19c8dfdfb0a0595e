/*
 * Checks both service parsers and the JSON form of ServiceMessage. Most tests are tables of
 * messages, each with the exact error text expected or nullptr, which ExpectCases runs through one
 * parser. Messages are mostly built as structs and written by Json, which applies none of the
 * parsers' rules and so can produce invalid ones; literal JSON serves where the struct could not
 * give the wanted text. Since the first failed check decides the error, several rows break more
 * than one rule to pin the order of the checks.
 */
#include "shared/protocol/service_message.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace vls::protocol {
namespace {

// A well-formed transfer identifier: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12. The
// tables also try it in upper case and with a hyphen moved, and both are refused.
constexpr const char* kID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Dereferences the result without testing it, so it suits only messages that Marshal can write.
// Empty, zero, false or absent members other than `t` do not appear in the text.
std::string Json(const ServiceMessage& m) { return *base::json::Marshal(m); }

struct Case {
  std::string data;
  const char* error;  // nullptr: accepted
};

// Takes the parser as a function pointer, so the same loop serves the viewer and the agent, whose
// parsers share one signature.
void ExpectCases(base::Result<ServiceMessage> (*parse)(std::string_view),
                 const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto msg = parse(c.data);
    // Some inputs exceed 160,000 bytes; a failure shows only the first 160 bytes, enough to
    // recognise the row.
    const std::string shown = c.data.substr(0, 160);
    if (c.error == nullptr) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a message that was accepted.
      EXPECT_TRUE(msg) << shown << ": " << msg.error().message();
    } else {
      // Has to be an ASSERT, since the next line reads the error, which an accepted message does
      // not have. A failure leaves this function and skips the rest of the table, but the calling
      // test goes on.
      ASSERT_FALSE(msg) << shown;
      EXPECT_EQ(msg.error().message(), c.error) << shown;
    }
  }
}

// A "reboot" message padded with an unknown member to exactly `size` bytes.
std::string RebootOfSize(std::size_t size) {
  // The head takes 21 bytes and the closing quote and brace 2, so a size of 163,840 gets 163,817
  // filler bytes. `size` must be at least 23, or the unsigned subtraction below wraps round.
  const std::string head = R"({"t":"reboot","pad":")";
  return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

// Makes `count` screens side by side, the first one primary.
std::vector<Screen> Screens(std::size_t count) {
  std::vector<Screen> list;
  for (std::size_t i = 0; i < count; ++i) {
    // The index wraps at 16, so in a list of 17 the last screen has index 0 again. Each screen is
    // then valid by itself, and the list can be refused only for its length.
    list.push_back({.i = static_cast<std::int64_t>(i % 16),
                    .x = 1920 * static_cast<std::int64_t>(i),
                    .w = 1920,
                    .h = 1080,
                    .primary = i == 0});
  }
  return list;
}

// Each row must fail with the same text on both sides, which holds only because DecodeService runs
// before any rule by type. "keys" shows it for the agent: its parser does not know that type, yet
// reports the bad generation first. The row with "e":0 shows that being present is enough to be
// refused outside "keys", whatever the value.
TEST(ParseServiceTest, DecodingStepsSharedByBothSides) {
  for (auto parse : {&ParseViewerService, &ParseAgentService}) {
    ExpectCases(parse,
                {
                    {"", "service : taille invalide"},
                    {RebootOfSize(163841), "service : taille invalide"},
                    {"{\"t\":\"clip\",\"text\":\"\xFF\"}", "service : taille invalide"},
                    {R"({"t":"keys","combo":"win","e":-1})", "génération de bureau invalide"},
                    {R"({"t":"keys","combo":"win","e":null})", "génération de bureau invalide"},
                    {R"({"t":"keys","combo":"win","e":"1"})", "génération de bureau invalide"},
                    {R"({"t":"clip","text":"a","e":1})", "génération de bureau invalide"},
                    {R"({"t":"clip","text":"a","e":0})", "génération de bureau invalide"},
                    // The generation is checked before any other rule.
                    {R"({"t":"clip","e":1,"login":true})", "génération de bureau invalide"},
                });
    // Valid JSON with a number where a string belongs gives a TypeError, and JSON that stops short
    // gives a SyntaxError. Both must still be found by base::As, so the text that DecodeService
    // puts in front has to keep the original error inside.
    auto bad = parse(R"({"t":"clip","text":5})");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("service illisible: json: "));
    EXPECT_NE(base::As<base::json::TypeError>(bad.error()), nullptr);
    bad = parse(R"({"t":)");
    ASSERT_FALSE(bad);
    EXPECT_NE(base::As<base::json::SyntaxError>(bad.error()), nullptr);
  }
  // The largest size accepted, one byte under the refused one above. Only the viewer's parser is
  // tried, as "reboot" is unknown to the agent's. It also shows that the unknown member "pad" is
  // ignored.
  EXPECT_TRUE(ParseViewerService(RebootOfSize(163840)));
}

TEST(ParseServiceTest, ViewerMessages) {
  const std::string id = kID;
  // Limits are tried in pairs, the last accepted value and the first refused: 1024 and 1025 bytes
  // of path, 536,870,912 and 536,870,913 bytes of file, 65,536 and 65,537 of clipboard, screens 15
  // and 16, then -1 and -2. Rows such as "i":null and "login":false are literal JSON because Json
  // would leave those members out. Agent types such as "fx" must come back as unknown here.
  ExpectCases(
      &ParseViewerService,
      {
          {Json({.t = "ls", .id = id}), nullptr},
          {Json({.t = "ls", .id = id, .path = "C:\\Users\\Public"}), nullptr},
          {Json({.t = "ls", .id = "0F8FAD5B-D9CB-469F-A165-70867728950E"}),
           "identifiant de transfert invalide"},
          {Json({.t = "ls", .id = "0f8fad5bd-9cb-469f-a165-70867728950e"}),
           "identifiant de transfert invalide"},
          {Json({.t = "ls"}), "identifiant de transfert invalide"},
          {Json({.t = "get", .id = id, .path = "C:\\a.txt"}), nullptr},
          {Json({.t = "get", .id = id}), "chemin invalide"},
          {Json({.t = "get", .id = id, .path = "C:\\a\nb"}), "chemin invalide"},
          {Json({.t = "get", .id = id, .path = std::string(1024, 'p')}), nullptr},
          {Json({.t = "get", .id = id, .path = std::string(1025, 'p')}), "chemin invalide"},
          {Json({.t = "put", .id = id, .name = "rapport.pdf", .size = 536870912}), nullptr},
          {Json({.t = "put", .id = id, .path = "D:\\", .name = "été.txt", .size = 0}), nullptr},
          {Json({.t = "put", .id = id, .name = "a.txt", .size = 536870913}),
           "fichier trop volumineux (512 Mo au plus)"},
          {Json({.t = "put", .id = id, .name = "a.txt", .size = -1}),
           "fichier trop volumineux (512 Mo au plus)"},
          {Json({.t = "put", .id = id, .name = "a:b"}), "nom de fichier invalide"},
          {Json({.t = "put", .id = id, .name = ".."}), "nom de fichier invalide"},
          {Json({.t = "put", .id = id}), "nom de fichier invalide"},
          // Order of the checks of "put": identifier, path, name, size.
          {Json({.t = "put", .id = "x", .path = "\t", .name = "..", .size = -1}),
           "identifiant de transfert invalide"},
          {Json({.t = "put", .id = id, .path = "\t", .name = "..", .size = -1}), "chemin invalide"},
          {Json({.t = "put", .id = id, .name = "..", .size = -1}), "nom de fichier invalide"},
          {Json({.t = "cancel", .id = id}), nullptr},
          {Json({.t = "cancel", .id = "1"}), "identifiant de transfert invalide"},
          {Json({.t = "reboot"}), nullptr},
          {Json({.t = "clipget"}), nullptr},
          {Json({.t = "sas"}), nullptr},
          {Json({.t = "sas", .secure = true}), "demande Ctrl+Alt+Suppr invalide"},
          {Json({.t = "sas", .sas = true}), "demande Ctrl+Alt+Suppr invalide"},
          {Json({.t = "sas", .state = "sent"}), "demande Ctrl+Alt+Suppr invalide"},
          {Json({.t = "sas", .err = "x"}), "demande Ctrl+Alt+Suppr invalide"},
          {Json({.t = "sas", .combo = "win"}), "demande Ctrl+Alt+Suppr invalide"},
          {Json({.t = "clip", .text = std::string(65536, 'c')}), nullptr},
          {Json({.t = "clip", .text = std::string(65537, 'c')}), "presse-papiers trop long"},
          {R"({"t":"keys","combo":"win+r","e":4})", nullptr},
          {Json({.t = "keys", .combo = "printscreen"}), nullptr},
          {Json({.t = "keys", .combo = "ctrl+alt+del"}), "raccourci non autorisé"},
          {Json({.t = "keys", .combo = "WIN"}), "raccourci non autorisé"},
          {R"({"t":"screen","i":-1})", nullptr},
          {R"({"t":"screen","i":0})", nullptr},
          {R"({"t":"screen","i":15})", nullptr},
          {R"({"t":"screen","i":16})", "écran inconnu"},
          {R"({"t":"screen","i":-2})", "écran inconnu"},
          {R"({"t":"screen"})", "écran inconnu"},
          {R"({"t":"screen","i":null})", "écran inconnu"},
          {R"({"t":"reboot","login":true})", "annonce réservée au poste"},
          {R"({"t":"desktop","login":true})", "annonce réservée au poste"},
          {R"({"t":"reboot","login":false})", nullptr},
          {Json({.t = "fx"}), "service inconnu"},
          {Json({.t = "st", .state = "ok"}), "service inconnu"},
          {"{}", "service inconnu"},
      });
}

TEST(ParseServiceTest, AgentMessages) {
  const std::string id = kID;
  const std::string digest(64, 'a');
  // A complete, valid report that the rows below alter, so the error of a row comes from its own
  // change.
  const ServiceMessage fx{.t = "fx",
                          .id = id,
                          .path = "C:\\x",
                          .name = "x.bin",
                          .size = 10,
                          .dir = "from",
                          .state = "done",
                          .sha256 = digest};
  // Works on a copy, so one row's change does not reach the next.
  auto with = [&](auto change) {
    ServiceMessage m = fx;
    change(m);
    return Json(m);
  };
  // Each entry takes under 30 bytes of JSON, so both this list and the one of 1001 stay far below
  // kMaxServiceSize. It is the entry count, not the message size, that separates them.
  std::vector<DirEntry> entries(1000, DirEntry{.n = "a", .p = "C:\\a", .s = 1});
  std::vector<DirEntry> too_many(1001, DirEntry{.n = "a"});
  // Puts a valid entry before the one under test, so a refusal also proves that the check goes
  // past the first element.
  auto listing = [&](DirEntry entry) {
    return Json({.t = "ls", .id = id, .entries = {DirEntry{.n = "ok"}, entry}});
  };

  // Rows with several faults fix the order: direction before state and name, digest before size
  // and path, and for "ls" identifier before path before entry count. The "st" row with `login`
  // has a valid state, so only the rule on `login` can refuse it. An error text of 300 bytes
  // passes and one of 301 does not. The last rows send viewer types, which the agent's parser must
  // not know.
  ExpectCases(
      &ParseAgentService,
      {
          {Json(fx), nullptr},
          {with([](ServiceMessage& m) {
             // The new message is built in full before it is assigned, so m.id is still the old
             // identifier when read. Path, name, size and digest go back to empty, which a "start"
             // report may have.
             m = {.t = "fx", .id = m.id, .dir = "to", .state = "start"};
           }),
           nullptr},
          {with([](ServiceMessage& m) { m.state = "ack"; }), nullptr},
          {with([](ServiceMessage& m) { m.state = "error", m.err = std::string(300, 'e'); }),
           nullptr},
          {with([](ServiceMessage& m) { m.id = "x"; }), "identifiant de transfert invalide"},
          {with([](ServiceMessage& m) { m.dir = "up"; }), "sens de transfert inconnu"},
          {with([](ServiceMessage& m) { m.state = "paused"; }), "état de transfert inconnu"},
          {with([](ServiceMessage& m) { m.name = "a/b"; }), "nom de fichier invalide"},
          {with([](ServiceMessage& m) { m.sha256 = std::string(64, 'A'); }), "empreinte invalide"},
          {with([](ServiceMessage& m) { m.sha256 = std::string(63, 'a'); }), "empreinte invalide"},
          {with([](ServiceMessage& m) { m.size = -1; }), "taille invalide"},
          {with([](ServiceMessage& m) { m.size = 536870913; }), "taille invalide"},
          {with([](ServiceMessage& m) { m.path = "\x7F"; }), "chemin invalide"},
          // Order of the checks of "fx".
          {with([](ServiceMessage& m) { m.dir = "up", m.state = "x", m.name = "."; }),
           "sens de transfert inconnu"},
          {with([](ServiceMessage& m) { m.sha256 = "x", m.size = -1, m.path = "\n"; }),
           "empreinte invalide"},
          {with([](ServiceMessage& m) { m.err = std::string(301, 'e'); }),
           "message d'erreur trop long"},
          {Json({.t = "ls", .id = id, .entries = entries}), nullptr},
          {Json({.t = "ls", .id = id, .err = "Accès refusé."}), nullptr},
          {Json({.t = "ls", .id = id, .entries = too_many}), "dossier trop grand"},
          {Json({.t = "ls", .id = id, .path = "\n", .entries = too_many}), "chemin invalide"},
          {Json({.t = "ls", .id = "", .entries = too_many}), "identifiant de transfert invalide"},
          {listing({.n = "a\nb"}), "élément de dossier invalide"},
          {listing({.n = ""}), "élément de dossier invalide"},
          {listing({.n = std::string(255, 'n')}), nullptr},
          {listing({.n = std::string(256, 'n')}), "élément de dossier invalide"},
          {listing({.n = "a", .p = "C:\\\x01"}), "élément de dossier invalide"},
          {listing({.n = "a", .s = -1}), "élément de dossier invalide"},
          {listing({.n = "Documents",
                    .p = "C:\\Users\\x\\Documents",
                    .d = true,
                    .m = -5,
                    .k = "documents"}),
           nullptr},
          {Json({.t = "st", .state = "ok"}), nullptr},
          {Json({.t = "st", .state = "secure"}), nullptr},
          {Json({.t = "st", .state = "capture"}), nullptr},
          {Json({.t = "st", .state = "secure-active"}), nullptr},
          {Json({.t = "st", .state = "paused"}), "état d'écran inconnu"},
          {Json({.t = "st", .state = "ok", .login = true}),
           "écran de connexion hors de l'annonce de bureau"},
          {Json({.t = "sas", .state = "sent"}), nullptr},
          {Json({.t = "sas", .state = "blocked", .err = "Refusé par la stratégie."}), nullptr},
          {Json({.t = "sas", .state = "sent", .err = "x"}), "accusé Ctrl+Alt+Suppr incohérent"},
          {Json({.t = "sas"}), "état Ctrl+Alt+Suppr inconnu"},
          {Json({.t = "clip", .text = std::string(65536, 'c')}), nullptr},
          {Json({.t = "clip", .text = std::string(65537, 'c')}), "presse-papiers trop long"},
          {Json({.t = "desktop", .secure = true, .sas = true, .login = true}), nullptr},
          {Json({.t = "desktop"}), nullptr},
          {Json({.t = "desktop", .state = "x"}), "annonce de bureau invalide"},
          {Json({.t = "desktop", .err = "x"}), "annonce de bureau invalide"},
          {Json({.t = "screens", .list = Screens(16), .cur = 15}), nullptr},
          {Json({.t = "screens", .list = Screens(1), .cur = -1}), nullptr},
          {Json({.t = "screens", .list = Screens(17), .cur = 0}), "liste d'écrans invalide"},
          {Json({.t = "screens", .cur = 0}), "liste d'écrans invalide"},
          {Json({.t = "screens", .list = Screens(2)}), "liste d'écrans invalide"},
          {Json({.t = "screens", .list = Screens(2), .cur = 16}), "liste d'écrans invalide"},
          {Json({.t = "screens", .list = Screens(2), .cur = -2}), "liste d'écrans invalide"},
          {Json({.t = "screens", .list = {{.i = 0, .w = 16384, .h = 16384}}, .cur = 0}), nullptr},
          {Json({.t = "screens", .list = {{.i = 0, .w = 16385, .h = 1}}, .cur = 0}),
           "écran invalide"},
          {Json({.t = "screens", .list = {{.i = 0, .w = 1, .h = 0}}, .cur = 0}), "écran invalide"},
          {Json({.t = "screens", .list = {{.i = 16, .w = 1, .h = 1}}, .cur = 0}), "écran invalide"},
          {Json({.t = "screens", .list = {{.i = -1, .w = 1, .h = 1}}, .cur = 0}), "écran invalide"},
          {R"({"t":"keys","combo":"win","e":1})", "service inconnu"},
          {Json({.t = "reboot"}), "service inconnu"},
      });
}

TEST(ParseServiceTest, DecodedValues) {
  // Member names are matched without regard to case, and the unknown "extra" is skipped along with
  // its nested value. `e` must come out as 7, which shows that the raw value was converted and
  // copied into the message.
  auto msg = ParseViewerService(R"({"T":"keys","Combo":"alt+tab","E":7,"extra":{"a":[1]}})");
  ASSERT_TRUE(msg) << msg.error().message();
  EXPECT_EQ(msg->t, "keys");
  EXPECT_EQ(msg->combo, "alt+tab");
  EXPECT_EQ(msg->e, 7);

  // Screen 0 must arrive as a present value, distinct from an absent `i`, which the parser
  // refuses.
  msg = ParseViewerService(R"({"t":"screen","i":0})");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->i, std::optional<std::int64_t>(0));

  // Goes through JSON and back. The second screen's false `primary` is not written, so the
  // equality also shows that a left-out member reads as its default.
  msg = ParseAgentService(Json({.t = "screens", .list = Screens(2), .cur = 1}));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->list, Screens(2));
  EXPECT_EQ(msg->cur, std::optional<std::int64_t>(1));
}

// Fixes the exact text on the wire; a change in the order of the members or in what is left out
// fails here even when the parsers would still read the result.
TEST(ServiceMessageEncodingTest, MembersInOrderAndEmptyOnesLeftOut) {
  EXPECT_EQ(Json({.t = "clipget"}), R"({"t":"clipget"})");
  // For an optional member "empty" means absent, so 0 is written. Were it dropped, choosing the
  // first screen would turn into a message that the viewer's parser refuses.
  EXPECT_EQ(Json({.t = "screen", .i = 0}), R"({"t":"screen","i":0})");
  // In a screen only `primary` can be left out; zero coordinates are written, as `x` and `y` are
  // in the first one.
  EXPECT_EQ(Json({.t = "screens",
                  .list = {{.i = 0, .x = 0, .y = 0, .w = 2, .h = 4, .primary = true},
                           {.i = 1, .x = -2, .y = 0, .w = 2, .h = 4}},
                  .cur = -1}),
            R"({"t":"screens","list":[{"i":0,"x":0,"y":0,"w":2,"h":4,"primary":true},)"
            R"({"i":1,"x":-2,"y":0,"w":2,"h":4}],"cur":-1})");
  // The name `n` is written even when empty, while the other members of an entry vanish at their
  // defaults. An entry without a name would fail ParseAgentService, but writing does not check it.
  EXPECT_EQ(Json({.t = "ls",
                  .id = "i",
                  .entries = {{.n = ""},
                              {.n = "b", .p = "C:\\b", .d = true, .s = 3, .m = 4, .k = "drive"}}}),
            R"({"t":"ls","id":"i","entries":[{"n":""},)"
            R"({"n":"b","p":"C:\\b","d":true,"s":3,"m":4,"k":"drive"}]})");
  // Sets every member to something other than its default, so none is left out and the text below
  // shows the full order. A member added to ServiceMessage belongs here too, and in both JSON
  // records.
  const ServiceMessage all{.t = "t",
                           .text = "x",
                           .i = 1,
                           .combo = "c",
                           .id = "d",
                           .path = "p",
                           .name = "n",
                           .size = 2,
                           .list = {{.i = 3}},
                           .cur = 4,
                           .entries = {{.n = "e"}},
                           .dir = "to",
                           .state = "s",
                           .sha256 = "h",
                           .err = "<e>",
                           .secure = true,
                           .sas = true,
                           .e = 5,
                           .login = true};
  EXPECT_EQ(Json(all),
            R"({"t":"t","text":"x","i":1,"combo":"c","id":"d","path":"p","name":"n","size":2,)"
            R"("list":[{"i":3,"x":0,"y":0,"w":0,"h":0}],"cur":4,"entries":[{"n":"e"}],)"
            R"("dir":"to","state":"s","sha256":"h","err":"\u003ce\u003e","secure":true,)"
            R"("sas":true,"e":5,"login":true})");
}

}  // namespace
}  // namespace vls::protocol
