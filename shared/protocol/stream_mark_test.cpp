/*
 * Checks the exact text that AppendFrameMark writes and the message that ParseFrameMark gives for
 * bad input. Marks are built as structs and compared as text, sent through both functions and
 * compared member by member, or given as hand-written JSON with an expected error. Because whole
 * messages are compared, the error table also fixes which check answers first.
 */
#include "shared/protocol/stream_mark.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "shared/protocol/cursor_names.hpp"

namespace vls::protocol {
namespace {

std::string Text(const FrameMark& mark) {
  std::string out;
  AppendFrameMark(out, mark);
  return out;
}

TEST(FrameMarkTest, AppendWritesTheFixedLayout) {
  EXPECT_EQ(Text({.n = 12, .q = 3, .s = 1, .b = 2500}),
            R"({"t":"mark","n":12,"q":3,"s":1,"b":2500})");
  EXPECT_EQ(
      Text({.t = "other", .n = 1, .q = 0, .s = 2, .b = 0, .c = "nwse-resize", .p = 9, .e = 4}),
      R"({"t":"mark","n":1,"q":0,"s":2,"b":0,"c":"nwse-resize","p":9,"e":4})");
  // Minus one counts as unset for p and e, and the omitted s shows the struct's default of 1.
  EXPECT_EQ(Text({.n = 1, .p = -1, .e = -1}), R"({"t":"mark","n":1,"q":0,"s":1,"b":0})");

  // Text already in the buffer must survive, since the function appends and does not clear.
  std::string out = "x";
  AppendFrameMark(out, {.n = 2});
  EXPECT_EQ(out, R"(x{"t":"mark","n":2,"q":0,"s":1,"b":0})");
}

TEST(FrameMarkTest, CursorTextCannotAddMembers) {
  // The name tries to close its own string and add a second "n". In the expected text its quotes
  // come out escaped, so it remains one string value.
  const std::string text = Text({.n = 1, .c = R"(x","n":5,"z":")"});
  EXPECT_TRUE(base::json::Valid(text)) << text;
  EXPECT_EQ(text, R"({"t":"mark","n":1,"q":0,"s":1,"b":0,"c":"x\",\"n\":5,\"z\":\""})");
}

TEST(FrameMarkTest, EveryCursorNameRoundTrips) {
  EXPECT_EQ(CursorNames.size(), 14u);
  for (std::string_view name : CursorNames) {
    // The numeric members hold their largest allowed values, to show that the longest marks still
    // fit the size limit. Without the cursor name this text takes 89 bytes, so an 11-letter name
    // such as "nwse-resize" gives 100 of the 128 allowed.
    const FrameMark mark{.n = 2147483647,
                         .q = 4,
                         .s = 2,
                         .b = 10000000,
                         .c = std::string(name),
                         .p = 2147483647,
                         .e = 2147483647};
    auto parsed = ParseFrameMark(Text(mark));
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message();
    EXPECT_EQ(parsed->t, "mark");
    EXPECT_EQ(parsed->n, mark.n);
    EXPECT_EQ(parsed->q, mark.q);
    EXPECT_EQ(parsed->s, mark.s);
    EXPECT_EQ(parsed->b, mark.b);
    EXPECT_EQ(parsed->c, name);
    EXPECT_EQ(parsed->p, mark.p);
    EXPECT_EQ(parsed->e, mark.e);
  }
  EXPECT_FALSE(IsCursorName("Default"));
  EXPECT_FALSE(IsCursorName("grab"));
}

TEST(FrameMarkTest, ParseRules) {
  // The text around the name takes 43 bytes, 41 before it and 2 after, so 86 letters make 129, one
  // above the limit. The size check answers before the unknown cursor name is looked at.
  const std::string long_mark =
      R"({"t":"mark","n":1,"q":0,"s":1,"b":0,"c":")" + std::string(129 - 43, 'a') + R"("})";
  ASSERT_EQ(long_mark.size(), 129u);
  struct Case {
    std::string data;
    const char* error;
  } cases[] = {
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":0})", nullptr},
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":0,"c":"","p":1,"e":0})", nullptr},
      {"", "repère : taille invalide"},
      {long_mark, "repère : taille invalide"},
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":0,"p":0})", "mesure de déplacement invalide"},
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":0,"p":null})", "mesure de déplacement invalide"},
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":0,"e":null})", "génération de bureau invalide"},
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":0,"e":-1})", "génération de bureau invalide"},
      {R"({"t":"mark","n":1,"q":0,"s":3,"b":0})", "repère invalide"},
      {R"({"t":"mark","n":1,"q":0,"b":0})", "repère invalide"},
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":0,"c":"grab"})", "repère invalide"},
      {R"({"t":"mark","n":0,"q":0,"s":1,"b":0})", "repère invalide"},
      {R"({"t":"mark","n":1,"q":5,"s":1,"b":0})", "repère invalide"},
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":10000001})", "repère invalide"},
      {R"({"t":"mark","n":1,"q":0,"s":1,"b":-1})", "repère invalide"},
      {R"({"t":"ack","n":1,"q":0,"s":1,"b":0})", "repère invalide"},
  };
  // A null `error` marks input that must pass. Note the difference between the two optional
  // numbers in the table: "e":0 is accepted, "p":0 is not.
  for (const Case& c : cases) {
    auto mark = ParseFrameMark(c.data);
    if (c.error == nullptr) {
      EXPECT_TRUE(mark) << c.data << ": " << mark.error().message();
    } else {
      ASSERT_FALSE(mark) << c.data;
      EXPECT_EQ(mark.error().message(), c.error) << c.data;
    }
  }
  // Five bytes pass the size check, so the cut-off JSON reaches the decoder. The added French
  // prefix must not hide the decoder's own error type from base::As.
  auto bad = ParseFrameMark("{\"t\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("repère illisible: json: "));
  EXPECT_NE(base::As<base::json::SyntaxError>(bad.error()), nullptr);
}

}  // namespace
}  // namespace vls::protocol
