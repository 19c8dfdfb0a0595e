/*
 * Pins down how Error values build their text, keep their causes and are found again, and how a
 * Result splits into value or error. Most error cases wrap errSentinel or a locally made error
 * through Errorf, Join or Wrap and then look for it with Is or As. The expected texts are compared
 * in full, so the separators and the accents count.
 */
#include "base/errors.hpp"

#include <gtest/gtest.h>

#include "base/result.hpp"

namespace vls::base {
namespace {

const Error errSentinel = New("agent révoqué par le serveur");

// An error with data of its own, which gives As a derived type to find.
struct StatusError final : ErrorValue {
  explicit StatusError(int code) : code(code) {}
  std::string text() const override { return fmt::format("statut {}", code); }
  int code;
};

TEST(Errors, NoErrorIsFalseAndEmpty) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.message(), "");
  EXPECT_EQ(fmt::format("{}", none), "<nil>");
}

TEST(Errors, WrappingBuildsTextAndKeepsTheCause) {
  Error wrapped = Errorf("configuration {}: {}", "/x/config.json", errSentinel);
  EXPECT_EQ(wrapped.message(), "configuration /x/config.json: agent révoqué par le serveur");
  EXPECT_TRUE(Is(wrapped, errSentinel));
  // errSentinel is now two levels down, so Is has to recurse to reach it.
  Error twice = Errorf("enrollment: {}", wrapped);
  EXPECT_TRUE(Is(twice, errSentinel));
  EXPECT_EQ(twice.message(), "enrollment: configuration /x/config.json: agent révoqué par le serveur");
}

TEST(Errors, SentinelsCompareByIdentityNotText) {
  Error sameText = New(errSentinel.message());
  EXPECT_FALSE(Is(sameText, errSentinel));
  EXPECT_FALSE(Is(Error(), errSentinel));
  EXPECT_TRUE(Is(Error(), Error()));
}

TEST(Errors, FormattingWithoutErrorArgumentsWrapsNothing) {
  Error e = Errorf("canal {} invalide", 3);
  EXPECT_EQ(e.message(), "canal 3 invalide");
  EXPECT_TRUE(e.causes().empty());
}

TEST(Errors, JoinKeepsEveryCauseAndSkipsNoErrors) {
  Error a = New("échec");
  Error b = Errorf("retour arrière: {}", errSentinel);
  // The no-error in the middle must leave neither a cause nor an empty line.
  Error joined = Join(a, Error(), b);
  EXPECT_EQ(joined.message(), "échec\nretour arrière: agent révoqué par le serveur");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, errSentinel));
  EXPECT_FALSE(Join(Error(), Error()));
}

TEST(Errors, AsFindsTypedErrorsThroughTheChain) {
  Error typed(std::make_shared<StatusError>(429));
  // The first cause has no match, so As must go on to the second and descend into it.
  Error chain = Join(New("autre"), Errorf("inscription: {}", typed));
  const StatusError* found = As<StatusError>(chain);
  // ASSERT ends the test here, before a null pointer is dereferenced below.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 429);
  EXPECT_EQ(As<StatusError>(New("rien")), nullptr);
}

TEST(Errors, WrapWithExplicitText) {
  Error e = Wrap(errSentinel, "texte libre");
  EXPECT_EQ(e.message(), "texte libre");
  EXPECT_TRUE(Is(e, errSentinel));
  EXPECT_TRUE(Wrap(Error(), "seul").causes().empty());
}

Result<int> half(int n) {
  if (n % 2 != 0) return Fail(Errorf("{} est impair", n));
  return n / 2;
}

TEST(Result, ValueOrError) {
  EXPECT_EQ(*half(8), 4);
  auto odd = half(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "3 est impair");
  EXPECT_EQ(ErrorOf(odd).message(), "3 est impair");
  EXPECT_FALSE(ErrorOf(half(2)));
}

}  // namespace
}  // namespace vls::base
