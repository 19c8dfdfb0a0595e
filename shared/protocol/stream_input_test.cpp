/*
 * Feeds JSON texts to the input event parser and compares the exact error message, or expects
 * acceptance. Tables run through one shared helper, grouped by the stage that decides: size and
 * decoding, then the members checked across types, then the rules of each type. The last tests
 * look at decoded values and at the encoder, whose output must be readable by the parser again.
 * Because the messages are compared whole, rows that break two rules also fix the order of the
 * checks.
 */
#include "shared/protocol/stream_input.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shared/protocol/text_for_tests.hpp"

namespace vls::protocol {
namespace {

struct Case {
  std::string data;
  const char* error;  // nullptr: accepted
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto msg = ParseInput(c.data);
    // The message is streamed only when the expectation fails, so the error of an accepted event
    // is never read.
    if (c.error == nullptr) {
      EXPECT_TRUE(msg) << c.data << ": " << msg.error().message();
    } else {
      // ASSERT leaves this helper before the error of an accepted event is read. The remaining
      // rows are then skipped, but the calling test goes on.
      ASSERT_FALSE(msg) << c.data;
      EXPECT_EQ(msg.error().message(), c.error) << c.data;
    }
  }
}

TEST(ParseInputTest, SizeAndDecoding) {
  // The frame around the padding takes 18 bytes, which leaves 1006 for `z`: the second row is
  // exactly 1024 bytes and the third, with one more `a`, is 1025. `z` is an unknown member, so
  // only the size can fail. The "null" row decodes without error and leaves `t` empty, which ends
  // as an unknown type.
  const std::string padding(1024 - std::string(R"({"t":"rel","z":""})").size(), 'a');
  ExpectCases({
      {"", "entrée : taille invalide"},
      {R"({"t":"rel","z":")" + padding + R"("})", nullptr},
      {R"({"t":"rel","z":")" + padding + R"(a"})", "entrée : taille invalide"},
      {"null", "type d'entrée inconnu"},
      {R"({"t":"keyframe","unknown":[1,2]})", nullptr},
  });

  auto bad = ParseInput(R"({"t":"pm",)");
  ASSERT_FALSE(bad);
  // Only the start is compared, since the rest is the decoder's own wording.
  EXPECT_TRUE(bad.error().message().starts_with("entrée illisible: json: "))
      << bad.error().message();
  // The decoder's error must still be found by its type inside the wrapped one.
  EXPECT_NE(base::As<base::json::SyntaxError>(bad.error()), nullptr);

  // A string in `x` fails in the decoder itself, whereas a string in `p` is kept raw and breaks
  // the probe rule, as the next test shows.
  bad = ParseInput(R"({"t":"pm","x":"12"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(base::As<base::json::TypeError>(bad.error()), nullptr) << bad.error().message();
}

// Covers the members that are checked before the rules by type. Each number is tried at its limit
// of 2147483647 and one above, and null, 1.5 and a string must give the member's own error, not a
// decoding error. Some rows carry a valid value on the wrong event: `p` 3 on "pb" fails for its
// place alone, and so does `e` 0 on "keyframe".
TEST(ParseInputTest, ProbeGenerationDecoderAndText) {
  ExpectCases({
      {R"({"t":"pm","x":1,"y":2,"p":1})", nullptr},
      {R"({"t":"pm","p":2147483647})", nullptr},
      {R"({"t":"pm","p":0})", "mesure de déplacement invalide"},
      {R"({"t":"pm","p":null})", "mesure de déplacement invalide"},
      {R"({"t":"pm","p":2147483648})", "mesure de déplacement invalide"},
      {R"({"t":"pm","p":1.5})", "mesure de déplacement invalide"},
      {R"({"t":"pm","p":"3"})", "mesure de déplacement invalide"},
      {R"({"t":"pb","b":"left","p":3})", "mesure de déplacement invalide"},
      {R"({"t":"pm","e":0})", nullptr},
      {R"({"t":"kd","c":"KeyA","e":2147483647})", nullptr},
      {R"({"t":"rel","e":5})", nullptr},
      {R"({"t":"pm","e":-1})", "génération de bureau invalide"},
      {R"({"t":"pm","e":2147483648})", "génération de bureau invalide"},
      {R"({"t":"pm","e":null})", "génération de bureau invalide"},
      {R"({"t":"pm","e":1.5})", "génération de bureau invalide"},
      {R"({"t":"pm","e":"1"})", "génération de bureau invalide"},
      {R"({"t":"ack","n":1,"e":1})", "génération de bureau invalide"},
      {R"({"t":"keyframe","e":0})", "génération de bureau invalide"},
      {R"({"t":"quality","m":"auto","e":0})", "génération de bureau invalide"},
      // The probe is checked before the generation.
      {R"({"t":"ack","n":1,"e":1,"p":1})", "mesure de déplacement invalide"},
      {R"({"t":"pm","v":1})", "décodeur vidéo hors du choix de la qualité"},
      {R"({"t":"pm","s":"a"})", "texte hors d'une saisie"},
      // Member names match without regard to case.
      {R"({"T":"pm","P":0})", "mesure de déplacement invalide"},
  });
}

// Limits are tried on both sides: the key codes have 32 and 33 characters, and 64 é pass although
// they take 128 bytes. Rows that leave a member out, such as "kd" without `c`, show that the empty
// default is refused. The no-break space row splits its literal because a `b` directly after \xA0
// would be read as another hexadecimal digit of the escape.
TEST(ParseInputTest, RulesByType) {
  ExpectCases({
      {R"({"t":"pm","x":0,"y":65535})", nullptr},
      {R"({"t":"pm","x":65536,"y":0})", "coordonnées hors limites"},
      {R"({"t":"pm","x":0,"y":-1})", "coordonnées hors limites"},
      {R"({"t":"pb","b":"x2","d":true})", nullptr},
      {R"({"t":"pb","b":"Left"})", "bouton inconnu"},
      {R"({"t":"pb"})", "bouton inconnu"},
      {R"({"t":"wh","dx":-1200,"dy":1200})", nullptr},
      {R"({"t":"wh","dx":0,"dy":1201})", "molette hors limites"},
      {R"({"t":"wh","dx":-1201})", "molette hors limites"},
      {R"({"t":"kd","c":"ShiftLeft"})", nullptr},
      {R"({"t":"ku","c":"A2345678901234567890123456789012"})", nullptr},
      {R"({"t":"ku","c":"A23456789012345678901234567890123"})", "code de touche invalide"},
      {R"({"t":"kd","c":"Key_A"})", "code de touche invalide"},
      {R"({"t":"kd"})", "code de touche invalide"},
      {R"({"t":"kd","c":"Clé"})", "code de touche invalide"},
      {R"({"t":"tx","s":"Bonjour, ça va ? 🙂"})", nullptr},
      {R"({"t":"tx","s":")" + std::string(64, 'a') + R"("})", nullptr},
      {R"({"t":"tx","s":")" + std::string(65, 'a') + R"("})", "texte invalide"},
      {R"({"t":"tx","s":")" + Repeat("é", 64) + R"("})", nullptr},  // characters, not bytes
      {R"({"t":"tx","s":")" + Repeat("é", 65) + R"("})", "texte invalide"},
      {R"({"t":"tx","s":""})", "texte invalide"},
      {R"({"t":"tx"})", "texte invalide"},
      {R"({"t":"tx","s":"a\tb"})", "caractère non imprimable"},
      {"{\"t\":\"tx\",\"s\":\"a\xC2\xA0"
       "b\"}",
       "caractère non imprimable"},  // no-break space
      {R"({"t":"tx","s":"\ufffd"})", "caractère non imprimable"},
      {"{\"t\":\"tx\",\"s\":\"a\xFF\"}", "caractère non imprimable"},  // invalid byte
      // Printability comes first: 65 characters with a tab is "caractère non imprimable".
      {R"({"t":"tx","s":"\t)" + std::string(64, 'a') + R"("})", "caractère non imprimable"},
      {R"({"t":"ack","n":1,"lc":true})", nullptr},
      {R"({"t":"ack","n":2147483647})", nullptr},
      {R"({"t":"ack","n":0})", "accusé d'image invalide"},
      {R"({"t":"ack","n":2147483648})", "accusé d'image invalide"},
      {R"({"t":"quality","m":"sharp","v":1})", nullptr},
      {R"({"t":"quality","m":"fluid"})", nullptr},
      {R"({"t":"quality","m":"best"})", "qualité inconnue"},
      {R"({"t":"quality","m":"light","v":2})", "décodeur vidéo inconnu"},
      {R"({"t":"quality","m":"light","v":-1})", "décodeur vidéo inconnu"},
      {R"({"t":"rel"})", nullptr},
      {R"({"t":"keyframe"})", nullptr},
      {R"({"t":"mark"})", "type d'entrée inconnu"},
      {R"({})", "type d'entrée inconnu"},
  });
}

// Checks that `p` and `e`, which are decoded apart from the other members, reach the returned
// event, and that an unknown member does no harm.
TEST(ParseInputTest, DecodedValues) {
  auto msg = ParseInput(R"({"t":"pm","x":100,"y":200,"p":7,"e":3,"unknown":1})");
  ASSERT_TRUE(msg) << msg.error().message();
  EXPECT_EQ(msg->t, "pm");
  EXPECT_EQ(msg->x, 100);
  EXPECT_EQ(msg->y, 200);
  EXPECT_EQ(msg->p, 7);
  EXPECT_EQ(msg->e, 3);
  EXPECT_FALSE(msg->IsControl());

  msg = ParseInput(R"({"t":"quality","m":"sharp","v":1})");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->m, "sharp");
  EXPECT_EQ(msg->v, 1);
  EXPECT_TRUE(msg->IsControl());
  // Control events and user input are told apart by `t` alone; "rel" belongs to user input.
  EXPECT_TRUE(ParseInput(R"({"t":"ack","n":4})")->IsControl());
  EXPECT_TRUE(ParseInput(R"({"t":"keyframe"})")->IsControl());
  EXPECT_FALSE(ParseInput(R"({"t":"rel"})")->IsControl());
}

TEST(ParseInputTest, EncodingLeavesOutEmptyMembersAndRoundTrips) {
  // `y` is zero and so is left out of the text; reading it back restores the default. Leaving out
  // zeros is also what keeps encoded events readable: a written `p` of 0 would be refused, as
  // would any `e` on a control event.
  const InputMessage move{.t = "pm", .x = 10, .y = 0, .p = 5, .e = 2};
  auto text = base::json::Marshal(move);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"t":"pm","x":10,"p":5,"e":2})");
  auto back = ParseInput(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->x, 10);
  EXPECT_EQ(back->p, 5);
  EXPECT_EQ(back->e, 2);

  EXPECT_EQ(*base::json::Marshal(InputMessage{.t = "rel"}), R"({"t":"rel"})");
  // The encoder escapes these three characters to six bytes each, 18 in all, so an encoded event
  // can be longer than the text it was read from.
  EXPECT_EQ(*base::json::Marshal(InputMessage{.t = "tx", .s = "<&>"}),
            R"({"t":"tx","s":"\u003c\u0026\u003e"})");
  // Every member is set to something other than its default, so none is left out and the text
  // below shows the full order on the wire. "x" is not an event type: this value is only encoded,
  // never parsed.
  const InputMessage all{.t = "x",
                         .x = 1,
                         .y = 2,
                         .b = "b",
                         .d = true,
                         .dx = 3,
                         .dy = 4,
                         .c = "c",
                         .n = 5,
                         .m = "m",
                         .lc = true,
                         .p = 6,
                         .e = 7,
                         .v = 1,
                         .s = "s"};
  EXPECT_EQ(*base::json::Marshal(all),
            R"({"t":"x","x":1,"y":2,"b":"b","d":true,"dx":3,"dy":4,"c":"c","n":5,"m":"m",)"
            R"("lc":true,"p":6,"e":7,"v":1,"s":"s"})");
}

}  // namespace
}  // namespace vls::protocol
