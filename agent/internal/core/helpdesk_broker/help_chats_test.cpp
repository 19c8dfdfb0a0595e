// The broker's conversations: updates, replies, ratings, validations, marks and frames.
#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/core/helpdesk_broker/broker_rig_for_tests.hpp"
#include "agent/internal/core/helpdesk_broker/help_texts.hpp"
#include "agent/internal/helpdesk/framing.hpp"

namespace vls::core {
namespace {

using testing::BrokerRig;
using testing::Eventually;
using testing::FakeTray;
using testing::GoodSubmission;

const std::string kUser = "PC\\marie";
using Kind = agentv1::HelpUpdateKind;

// A rig with one tray of kUser and one accepted request (its conversation opened).
struct ChatRig : BrokerRig {
  // The order matters: the tray subscribes first so that it sees the frames, and the
  // acknowledgement comes last because it opens the conversation. Each test therefore starts with
  // one message, the user's own request, already read.
  ChatRig() {
    id = subscribe(tray, kUser);
    desk->submit(id, kUser, GoodSubmission(request));
    desk->onAck(ack(request, true, "REF-1"));
  }
  // The sheet's id and its printed number differ on purpose: validations refer to the id, while
  // the text shown to the user has "BI-7".
  agentv1::HelpUpdate sheetUpdate(std::string sheetID, uint32_t minutes = 30) {
    agentv1::HelpUpdate u = update(request, agentv1::HELP_UPDATE_KIND_VALIDATE, "à valider");
    u.mutable_validation()->set_id(std::move(sheetID));
    u.mutable_validation()->set_number("BI-7");
    u.mutable_validation()->set_work_done("Toner changé");
    u.mutable_validation()->set_minutes(minutes);
    return u;
  }
  // The "resolved" kind closes the request whatever status the update carries, which is what makes
  // it rateable.
  void resolve() { deliver(update(request, agentv1::HELP_UPDATE_KIND_RESOLVED, "fini")); }
  void replyWith(std::string replyID, std::string text, int rating = 0, std::string sheet = "") {
    desk->reply(id, kUser, replyID, request, text, rating, sheet);
  }
  // Returns a copy of the first conversation in the tray's list. With no list it returns an empty
  // Chat, so a check fails instead of reading past the end.
  helpdesk::Chat chat() const {
    auto c = tray.chats();
    return c.empty() ? helpdesk::Chat{} : c[0];
  }
  agentv1::HelpReplyAck replyAck(const std::string& replyID, bool accepted,
                                 std::string message = "") {
    agentv1::HelpReplyAck a;
    a.set_reply_id(replyID);
    a.set_accepted(accepted);
    a.set_message(std::move(message));
    return a;
  }

  FakeTray tray;
  int id = 0;
  // Initialised before the constructor body runs, which already needs it for the submission.
  std::string request = base::NewUUID();
};

TEST(Updates, ARepeatIsAcknowledgedTwiceAndAddsOneMessage) {
  ChatRig rig;
  agentv1::HelpUpdate u =
      BrokerRig::update(rig.request, agentv1::HELP_UPDATE_KIND_MESSAGE, "Bonjour");
  // Drops the frames of the set-up, so that the types checked below come from the two deliveries
  // alone.
  rig.tray.clear();
  rig.deliver(u);
  rig.deliver(u);
  // The repeat is acknowledged as well, but adds no frame: one "chats" and one "notice" for two
  // deliveries.
  EXPECT_EQ(rig.link.updateAcks(), (std::vector<std::string>{u.message_id(), u.message_id()}));
  EXPECT_EQ(rig.tray.types(), (std::vector<std::string>{"chats", "notice"}));
  // Two messages are the request and one "Bonjour"; only the second is unread.
  EXPECT_EQ(rig.chat().Messages.size(), 2u);
  EXPECT_EQ(rig.chat().Unread, 1);
  EXPECT_EQ(rig.tray.ofType("notice")[0].Notice->Title, "Message de Luc");
  EXPECT_NE(rig.log().find("HELP_UPDATE_KIND_MESSAGE"), std::string::npos);
}

TEST(Updates, UnusableUpdatesAreStillAcknowledged) {
  ChatRig rig;
  agentv1::HelpUpdate unspecified =
      BrokerRig::update(rig.request, agentv1::HELP_UPDATE_KIND_UNSPECIFIED);
  agentv1::HelpUpdate noID =
      BrokerRig::update(rig.request, agentv1::HELP_UPDATE_KIND_MESSAGE, "x", kUser, "");
  agentv1::HelpUpdate noRequest = BrokerRig::update("", agentv1::HELP_UPDATE_KIND_MESSAGE);
  rig.tray.clear();
  // The three cases fail the same first test in applyUpdate: no usable kind, no message id, no
  // request id.
  for (const auto& u : {unspecified, noID, noRequest}) rig.deliver(u);
  // The acknowledgement repeats the message id as received, even an empty one.
  EXPECT_EQ(rig.link.updateAcks(),
            (std::vector<std::string>{unspecified.message_id(), "", noRequest.message_id()}));
  EXPECT_TRUE(rig.tray.frames().empty());
}

TEST(Updates, StatusesResolveAndReopen) {
  // The steps run on one conversation, so each starts from the state left by the one before. The
  // second has no status and must keep "Résolu"; the third reopens the request; the last is
  // resolved by its kind, since "Clôturé" is not among the statuses that resolve.
  struct Step {
    Kind kind;
    std::string status;
    std::string wantStatus;
    bool wantResolved;
  } steps[] = {
      {agentv1::HELP_UPDATE_KIND_STATUS, "Résolu", "Résolu", true},
      {agentv1::HELP_UPDATE_KIND_MESSAGE, "", "Résolu", true},
      {agentv1::HELP_UPDATE_KIND_MESSAGE, "En cours", "En cours", false},
      {agentv1::HELP_UPDATE_KIND_STATUS, "Fermé", "Fermé", true},
      {agentv1::HELP_UPDATE_KIND_RESOLVED, "Clôturé", "Clôturé", true},
  };
  ChatRig rig;
  for (const Step& s : steps) {
    agentv1::HelpUpdate u = BrokerRig::update(rig.request, s.kind);
    // Replaces whatever status the helper put in, including with an empty one.
    u.set_status(s.status);
    rig.deliver(u);
    EXPECT_EQ(rig.chat().Status, s.wantStatus) << s.status;
    EXPECT_EQ(rig.chat().Resolved, s.wantResolved) << s.status;
  }
  // A new conversation is needed here: the first one already has a status, and the default
  // "Résolu" is set only when there is none.
  ChatRig fresh;
  fresh.resolve();
  EXPECT_EQ(fresh.chat().Status, "Résolu");
  EXPECT_TRUE(fresh.chat().Resolved);
}

TEST(Updates, JobSheets) {
  ChatRig rig;
  // A space in the id makes the sheet unusable, as do the 65 characters of the next one. Both
  // updates must survive as plain messages.
  rig.deliver(rig.sheetUpdate("bad id"));
  rig.deliver(rig.sheetUpdate(std::string(65, 'a')));
  // A valid id with minutes over the limit: the sheet is kept and 5000 becomes 1440.
  rig.deliver(rig.sheetUpdate("B_1-x", 5000));
  // Binding the reference to a member of the returned copy keeps that copy alive until the end of
  // the test.
  const auto& m = rig.chat().Messages;
  // The request plus the three updates; nothing was dropped.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1].Kind, "message");
  EXPECT_FALSE(m[1].Validation);
  EXPECT_EQ(m[2].Kind, "message");
  EXPECT_EQ(m[3].Kind, "validate");
  EXPECT_EQ(m[3].Validation->Minutes, 1440);
  // The conversation offers the only usable sheet for validation.
  EXPECT_EQ(rig.chat().Validate->ID, "B_1-x");
}

TEST(Updates, UnknownRequestWithoutUserWaitsForOne) {
  ChatRig rig;
  FakeTray other;
  const std::string req = base::NewUUID();
  // Neither text nor user: the conversation is stored, but belongs to nobody yet.
  rig.deliver(BrokerRig::update(req, agentv1::HELP_UPDATE_KIND_CLAIMED, "", ""));
  // The list holds the most recently updated conversation first, so the new one would be here if
  // it were shown.
  EXPECT_EQ(rig.chat().RequestID, rig.request);
  EXPECT_EQ(rig.tray.chats().size(), 1u);
  // The second update names the user, and the waiting conversation appears in the list.
  rig.deliver(BrokerRig::update(req, agentv1::HELP_UPDATE_KIND_MESSAGE, "x", kUser));
  EXPECT_EQ(rig.tray.chats().size(), 2u);
}

TEST(Updates, The201stMessageDropsTheOldestAndLowersTheMarks) {
  ChatRig rig;
  // With the request that makes exactly 200 messages, the most a conversation keeps.
  for (int i = 0; i < 199; ++i) {
    rig.deliver(BrokerRig::update(rig.request, agentv1::HELP_UPDATE_KIND_MESSAGE, "m"));
  }
  // Sets the read mark to 200, the position that the next message has to shift.
  rig.desk->markRead(kUser, rig.request);
  EXPECT_EQ(rig.chat().Unread, 0);
  // Message 201 pushes out the request. The mark drops from 200 to 199 with it, leaving 200 - 199
  // = 1 unread; an unchanged mark would hide the new message.
  rig.deliver(BrokerRig::update(rig.request, agentv1::HELP_UPDATE_KIND_MESSAGE, "dernier"));
  chatState stored = base::json::Unmarshal<chatState>(rig.file(kHelpChatsFile)).value();
  ASSERT_EQ(stored.Chats.size(), 1u);
  EXPECT_EQ(stored.Chats[0].Messages.size(), 200u);
  EXPECT_EQ(stored.Chats[0].Messages[0].Kind, "message");  // the request went
  EXPECT_EQ(stored.Chats[0].Read, 199);
  // The tray gets only 80 of the 200 stored messages, yet its unread count still comes from the
  // store's marks.
  EXPECT_EQ(rig.chat().Messages.size(), 80u);
  EXPECT_EQ(rig.chat().Unread, 1);
}

TEST(Updates, TwentyOneConversationsKeepTheTwentyUpdatedLast) {
  ChatRig rig;
  std::vector<std::string> ids;
  // Twenty new conversations on top of the one the rig opened make 21, one more than the store
  // keeps.
  for (int i = 0; i < 20; ++i) {
    // One second apart, so that the order of the updates is unambiguous.
    rig.clock_.Advance(std::chrono::seconds(1));
    ids.push_back(base::NewUUID());
    rig.deliver(BrokerRig::update(ids.back(), agentv1::HELP_UPDATE_KIND_MESSAGE));
  }
  chatState stored = base::json::Unmarshal<chatState>(rig.file(kHelpChatsFile)).value();
  ASSERT_EQ(stored.Chats.size(), 20u);
  // The file lists the latest first; the rig's own request, updated longest ago, is the one that
  // went.
  EXPECT_EQ(stored.Chats[0].RequestID, ids.back());
  for (const auto& c : stored.Chats) EXPECT_NE(c.RequestID, rig.request);
  // The tray's list is shorter than the store: 10 of the 20.
  EXPECT_EQ(rig.tray.chats().size(), 10u);

  // 91 days later, one new message: the others are dropped at the save.
  rig.clock_.Advance(std::chrono::hours(24 * 91));
  rig.deliver(BrokerRig::update(ids[0], agentv1::HELP_UPDATE_KIND_MESSAGE));
  stored = base::json::Unmarshal<chatState>(rig.file(kHelpChatsFile)).value();
  // ids[0] had been the oldest of the twenty and is kept only because its new message came before
  // the pruning of that save.
  ASSERT_EQ(stored.Chats.size(), 1u);
  EXPECT_EQ(stored.Chats[0].RequestID, ids[0]);
}

TEST(Updates, AnUpdateBeforeTheAcknowledgementIsFilledByIt) {
  // A plain BrokerRig, because ChatRig would acknowledge the request at once and leave no room for
  // an early update.
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  helpdesk::Submission sub = GoodSubmission();
  rig.desk->submit(id, kUser, sub);
  // Arrives between submission and acknowledgement and names no user, so no tray can be chosen.
  rig.deliver(BrokerRig::update(sub.ID, agentv1::HELP_UPDATE_KIND_CLAIMED, "", ""));
  EXPECT_TRUE(tray.chats().empty());  // no user yet
  // The acknowledgement supplies the user, the reference and the title, the last taken from the
  // submitted description.
  rig.desk->onAck(rig.ack(sub.ID, true, "REF-5"));
  ASSERT_EQ(tray.chats().size(), 1u);
  EXPECT_EQ(tray.chats()[0].Reference, "REF-5");
  EXPECT_EQ(tray.chats()[0].Title, "L'imprimante ne répond plus");
  // Only the early update is there: the request's text is not added to a conversation that already
  // exists.
  EXPECT_EQ(tray.chats()[0].Messages.size(), 1u);
}

TEST(Replies, Refusals) {
  // The text cases show that the limit depends on the rating: 2001 characters are too many for a
  // reply, 1001 for a comment with stars. The last case has a valid rating, but the request is not
  // resolved.
  struct Case {
    std::string replyID;
    std::string request;  // empty: the rig's conversation
    std::string user;
    std::string text;
    int rating;
    std::string want;
  } cases[] = {
      {"pas-un-uuid", "", kUser, "x", 0, std::string(kReplyInvalid)},
      {base::NewUUID(), "", kUser, "  ", 0, "Écrivez votre message."},
      {base::NewUUID(), "", kUser, std::string(2001, 'x'), 0,
       "Message trop long (2000 caractères au plus)."},
      {base::NewUUID(), "", kUser, std::string(1001, 'x'), 3,
       "Commentaire trop long (1000 caractères au plus)."},
      {base::NewUUID(), "", kUser, "", 6, "Choisissez une note de 1 à 5 étoiles."},
      {base::NewUUID(), "inconnue", kUser, "x", 0, std::string(kReplyNoChat)},
      {base::NewUUID(), "", "PC\\paul", "x", 0, std::string(kReplyNoChat)},
      {base::NewUUID(), "", kUser, "", 4, std::string(kReplyNotRateable)},
  };
  for (const Case& c : cases) {
    // A new rig for each case, so that one refusal cannot influence the next.
    ChatRig rig;
    // The other user needs a tray too, or his refusal would have nowhere to arrive.
    FakeTray paul;
    int paulID = rig.subscribe(paul, "PC\\paul");
    FakeTray& tray = c.user == kUser ? rig.tray : paul;
    rig.desk->reply(c.user == kUser ? rig.id : paulID, c.user, c.replyID,
                    c.request.empty() ? rig.request : c.request, c.text, c.rating, "");
    // Stops here if no result came, since the next lines dereference it.
    ASSERT_TRUE(tray.lastResult()) << c.want;
    EXPECT_EQ(tray.lastResult()->ID, c.replyID);
    EXPECT_EQ(tray.lastResult()->Status, "refused");
    EXPECT_EQ(tray.lastResult()->Message, c.want);
  }
}

TEST(Replies, AReplyIsPendingThenAcknowledged) {
  ChatRig rig;
  // Gives the broker a link; without one the reply would only wait in the queue.
  rig.attach();
  const std::string replyID = base::NewUUID();
  rig.replyWith(replyID, "  Merci  ");
  // The re-send that the attachment started may send it too: the gateway knows it by its id.
  ASSERT_TRUE(Eventually([&] { return !rig.link.replies().empty(); }));
  // The number of sends is left open; what counts is that they all carry the same id.
  for (const auto& r : rig.link.replies()) EXPECT_EQ(r.reply_id(), replyID);
  // The surrounding spaces are removed before the text is stored and sent.
  EXPECT_EQ(rig.link.replies()[0].text(), "Merci");
  EXPECT_EQ(rig.link.replies()[0].windows_user(), kUser);
  EXPECT_TRUE(rig.chat().Messages.back().Pending);
  EXPECT_TRUE(rig.chat().Messages.back().Mine);
  rig.desk->onReplyAck(rig.replyAck(replyID, true));
  EXPECT_FALSE(rig.chat().Messages.back().Pending);
  EXPECT_TRUE(rig.chat().Messages.back().Failed.empty());
  // A repeat of the id is dropped without an answer.
  rig.tray.clear();
  // The id is still known after the acknowledgement, because the check looks at the conversation's
  // messages and not at the queue.
  rig.replyWith(replyID, "Merci");
  EXPECT_TRUE(rig.tray.frames().empty());
}

TEST(Replies, PendingRepliesAreSentAgainAtTheNextConnection) {
  ChatRig rig;
  const std::string a = base::NewUUID(), b = base::NewUUID();
  // No link is attached yet, so both replies stay in the queue and in the file.
  rig.replyWith(a, "un");
  rig.replyWith(b, "deux");
  rig.make();  // a restart: the replies come from the file
  rig.attach();
  // Exactly two, and in the order they were written: the queue is sent oldest first.
  ASSERT_TRUE(Eventually([&] { return rig.link.replies().size() == 2; }));
  EXPECT_EQ(rig.link.replies()[0].reply_id(), a);
  EXPECT_EQ(rig.link.replies()[1].reply_id(), b);
}

TEST(Replies, TwentyPendingRefuseTheNext) {
  ChatRig rig;
  // Nothing acknowledges these, so the twenty remain queued and the next one meets the limit.
  for (int i = 0; i < 20; ++i) rig.replyWith(base::NewUUID(), "m");
  rig.replyWith(base::NewUUID(), "m");
  EXPECT_EQ(rig.tray.lastResult()->Message, kReplyQueueFull);
}

TEST(Ratings, OnceResolvedOnlyOnceUntilRefused) {
  ChatRig rig;
  // Needed first: a rating on an open request is refused.
  rig.resolve();
  const std::string first = base::NewUUID();
  rig.replyWith(first, "", 5);
  EXPECT_TRUE(rig.chat().Rated);
  EXPECT_EQ(rig.chat().Messages.back().Kind, "rating");
  EXPECT_EQ(rig.chat().Messages.back().Rating, 5);
  // The same rating again is dropped, not refused; another one is refused.
  rig.tray.clear();
  // Rated is already true here, so this also proves that the repeat check runs before the rating
  // check; the other way round the tray would get a refusal.
  rig.replyWith(first, "", 5);
  EXPECT_TRUE(rig.tray.frames().empty());
  rig.replyWith(base::NewUUID(), "", 4);
  EXPECT_EQ(rig.tray.lastResult()->Message, kReplyNotRateable);
  // The refusal clears Rated, which makes the next rating possible.
  rig.desk->onReplyAck(rig.replyAck(first, false, "Note refusée"));
  EXPECT_FALSE(rig.chat().Rated);
  rig.replyWith(base::NewUUID(), "", 4);
  EXPECT_TRUE(rig.chat().Rated);
  // The last message is the new rating, so the refused one stands just before it and keeps its
  // reason.
  EXPECT_EQ(rig.chat().Messages[rig.chat().Messages.size() - 2].Failed, "Note refusée");
}

TEST(JobSheets, ValidatedTwiceSendsOneReplyAndARefusalReopens) {
  ChatRig rig;
  rig.attach();
  rig.deliver(rig.sheetUpdate("BI7"));
  const std::string first = base::NewUUID();
  rig.replyWith(first, "", 0, "BI7");
  // Frames are counted before the second click: a new reply id for a closed sheet must bring
  // neither a list nor a refusal.
  const size_t before = rig.tray.frames().size();
  rig.replyWith(base::NewUUID(), "", 0, "BI7");
  EXPECT_EQ(rig.tray.frames().size(), before);
  ASSERT_TRUE(Eventually([&] { return !rig.link.replies().empty(); }));
  // The sending may have happened more than once, but never for the second id.
  for (const auto& r : rig.link.replies()) EXPECT_EQ(r.reply_id(), first);
  EXPECT_EQ(rig.link.replies()[0].validate_id(), "BI7");
  // A closed sheet is no longer offered, even though the gateway has not answered yet.
  EXPECT_FALSE(rig.chat().Validate);
  EXPECT_EQ(rig.chat().Messages.back().Text, "Intervention validée (bon BI-7)");
  EXPECT_NE(rig.log().find("bon d'intervention validé sur le poste"), std::string::npos);

  // A refused validation reopens the sheet, so the conversation offers it again.
  rig.desk->onReplyAck(rig.replyAck(first, false, "Refusé"));
  ASSERT_TRUE(rig.chat().Validate);
  EXPECT_EQ(rig.chat().Messages.back().Failed, "Refusé");
  // An unknown sheet is answered, unlike one that is already validated.
  rig.replyWith(base::NewUUID(), "", 0, "inconnu");
  EXPECT_EQ(rig.tray.lastResult()->Message, kReplyNoSheet);
}

TEST(Replies, ARefusalWithoutItsSentenceShowsTheGenericOne) {
  ChatRig rig;
  rig.deliver(rig.sheetUpdate("BI7"));
  rig.resolve();  // after the sheet, whose status would reopen the request
  // One case for each way onReplyAck undoes an entry: nothing to undo, a sheet to reopen, a rating
  // to clear.
  const struct {
    const char* what;
    int rating;
    std::string sheet;
  } cases[] = {{"reply", 0, ""}, {"validation", 0, "BI7"}, {"rating", 3, ""}};
  for (const auto& k : cases) {
    const std::string replyID = base::NewUUID();
    rig.replyWith(replyID, k.rating > 0 || !k.sheet.empty() ? "" : "Merci", k.rating, k.sheet);
    // Makes sure the entry was accepted. Otherwise the acknowledgement would find no reply and the
    // checks would look at an older message.
    ASSERT_EQ(rig.chat().Messages.back().ID, replyID) << k.what;
    rig.desk->onReplyAck(rig.replyAck(replyID, false, ""));
    // A named copy, because m refers to a message inside it and must not outlive it.
    const helpdesk::Chat chat = rig.chat();
    const helpdesk::ChatMessage& m = chat.Messages.back();
    EXPECT_FALSE(m.Pending) << k.what;
    EXPECT_EQ(m.Failed, kReplyInvalid) << k.what;
  }
}

TEST(JobSheets, ASheetSentAgainCanBeValidatedAgain) {
  ChatRig rig;
  rig.deliver(rig.sheetUpdate("BI7"));
  const std::string first = base::NewUUID();
  rig.replyWith(first, "", 0, "BI7");
  // Accepted, so the first copy of the sheet stays validated.
  rig.desk->onReplyAck(rig.replyAck(first, true));
  // Adds a second copy with Done false. The conversation then holds one closed and one open copy
  // under the same id, and the open one decides.
  rig.deliver(rig.sheetUpdate("BI7"));  // the technician sends it once more
  ASSERT_TRUE(rig.chat().Validate);
  rig.tray.clear();
  rig.replyWith(base::NewUUID(), "", 0, "BI7");
  // No "result" frame means that the second validation was not refused.
  EXPECT_TRUE(rig.tray.ofType("result").empty());
  EXPECT_FALSE(rig.chat().Validate);
  EXPECT_EQ(rig.chat().Messages.back().Kind, "validated");
}

TEST(Trays, TwoTraysOfAUserGetChatsButOneNotice) {
  ChatRig rig;
  FakeTray second;
  // Spaces and letter case differ from kUser, yet both trays must count as the same user's.
  rig.subscribe(second, "  pc\\Marie ");  // the account name as the session gives it
  rig.tray.clear();
  second.clear();
  for (int i = 0; i < 7; ++i) {
    rig.deliver(BrokerRig::update(rig.request, agentv1::HELP_UPDATE_KIND_MESSAGE, "m"));
  }
  EXPECT_FALSE(rig.tray.chats().empty());
  EXPECT_FALSE(second.chats().empty());
  // Seven messages give seven balloons in total, not fourteen.
  EXPECT_EQ(rig.tray.ofType("notice").size() + second.ofType("notice").size(), 7u);
  // All of them went to the tray that subscribed first.
  EXPECT_TRUE(second.ofType("notice").empty());
}

TEST(Trays, PendingNoticesWaitForATrayAndComeAsOne) {
  BrokerRig rig;
  const std::string req = base::NewUUID();
  // No tray is connected, so the messages are stored and the notice marks stay at 0.
  for (int i = 0; i < 7; ++i) {
    rig.deliver(BrokerRig::update(req, agentv1::HELP_UPDATE_KIND_MESSAGE, "m"));
  }
  FakeTray tray;
  rig.subscribe(tray, kUser);
  // Subscribing releases the waiting messages as one balloon for the conversation, with their
  // number in the title.
  ASSERT_EQ(tray.ofType("notice").size(), 1u);
  EXPECT_EQ(tray.ofType("notice")[0].Notice->Title, "7 nouveaux messages d'ORVANE");
  FakeTray later;
  rig.subscribe(later, kUser);
  // The marks moved with the first balloon, so a tray that connects later gets none.
  EXPECT_TRUE(later.ofType("notice").empty());
}

TEST(Trays, ReadMarksClearTheUnreadCount) {
  ChatRig rig;
  rig.deliver(BrokerRig::update(rig.request, agentv1::HELP_UPDATE_KIND_MESSAGE));
  EXPECT_EQ(rig.chat().Unread, 1);
  rig.desk->markRead(kUser, rig.request);
  EXPECT_EQ(rig.chat().Unread, 0);
  rig.tray.clear();
  rig.desk->markRead(kUser, rig.request);  // nothing left to read: nothing sent
  // Another user cannot move the marks of this conversation, and gets no frame for trying.
  rig.desk->markRead("PC\\paul", rig.request);
  EXPECT_TRUE(rig.tray.frames().empty());
}

// A store of `chats` conversations of `messages` messages of `size` characters each, for
// kUser, conversation c updated c seconds after the start.
chatState FullStore(int chats, int messages, size_t size) {
  // Builds the store directly, without hundreds of deliveries, and in the order the broker keeps
  // it.
  chatState state;
  for (int c = 0; c < chats; ++c) {
    chatRecord r;
    r.RequestID = base::NewUUID();
    r.Reference = "REF";
    r.Title = "Demande";
    r.WindowsUser = kUser;
    for (int i = 0; i < messages; ++i) {
      helpdesk::ChatMessage m;
      m.ID = base::NewUUID();
      m.Kind = "message";
      m.Text = std::string(size, 'z');
      // The factor 1000 keeps the times of two conversations apart as long as each has at most
      // 1000 messages.
      m.At = testing::kStart.Add(std::chrono::seconds(c * 1000 + i));
      r.add(std::move(m), testing::kStart.Add(std::chrono::seconds(c)));
    }
    // Everything is marked as read, so that subscribing brings no balloon.
    r.Read = r.Notified = r.count();
    // Inserted at the front: the conversation updated last comes first.
    state.Chats.insert(state.Chats.begin(), std::move(r));
  }
  return state;
}

TEST(Trays, AChatsFrameOver2MiBDropsTheOldestMessages) {
  BrokerRig rig;
  // Written before the first subscription, since the broker reads the file only once. The call
  // returns an error, so false means success.
  ASSERT_FALSE(config::WriteFileAtomic(rig.stateDir() / kHelpChatsFile,
                                       base::json::Marshal(FullStore(10, 80, 4000)).value()));
  FakeTray tray;
  rig.subscribe(tray, kUser);
  // The texts alone make 10 x 80 x 4000 = 3,200,000 bytes, well over 2 MiB (2,097,152), so the
  // frame has to be cut.
  helpdesk::Frame frame = tray.ofType("chats").back();
  ASSERT_EQ(frame.Chats.size(), 10u);
  const std::string encoded = base::json::Marshal(frame).value();
  EXPECT_LE(encoded.size(), helpdesk::kMaxFrameBytes);
  // The lower bound shows that no more was cut than needed: one message is a little over 4000
  // bytes, so the frame must end close to the limit.
  EXPECT_GT(encoded.size(), helpdesk::kMaxFrameBytes - 10'000);
  // The oldest conversation lost its first messages; the newest kept all of its 80.
  EXPECT_LT(frame.Chats.back().Messages.size(), 80u);
  EXPECT_EQ(frame.Chats.front().Messages.size(), 80u);
  // The store itself keeps everything.
  chatState stored = base::json::Unmarshal<chatState>(rig.file(kHelpChatsFile)).value();
  // The same oldest conversation that was shortened in the frame is whole in the file.
  EXPECT_EQ(stored.Chats.back().Messages.size(), 80u);
}

TEST(Trays, FramesArriveInTheOrderTheStoreWasRead) {
  ChatRig rig;
  // Each thread reads the store and delivers its list while the other does the same, which is when
  // an older list could overtake a newer one.
  auto burst = [&] {
    for (int i = 0; i < 40; ++i) {
      rig.deliver(BrokerRig::update(rig.request, agentv1::HELP_UPDATE_KIND_MESSAGE, "m"));
    }
  };
  rig.tray.clear();
  std::thread a(burst), b(burst);
  a.join();
  b.join();
  int last = 0;
  for (const helpdesk::Frame& f : rig.tray.ofType("chats")) {
    ASSERT_EQ(f.Chats.size(), 1u);
    // Nothing is marked as read during the test, so the unread count can only grow; a lower one
    // reveals a list delivered too late.
    EXPECT_GE(f.Chats[0].Unread, last) << "a stale list came after a newer one";
    last = f.Chats[0].Unread;
  }
  // Two bursts of 40; the request itself was already read.
  EXPECT_EQ(last, 80);
}

TEST(Store, UnreadableChatsAreLoggedAndReplaced) {
  BrokerRig rig;
  // Valid JSON, but an array where the store expects an object, so decoding fails although the
  // file can be read.
  ASSERT_FALSE(config::WriteFileAtomic(rig.stateDir() / kHelpChatsFile, "[1,2]"));
  // Triggers both the load, which logs the warning, and the save, which replaces the file.
  rig.deliver(BrokerRig::update(base::NewUUID(), agentv1::HELP_UPDATE_KIND_MESSAGE));
  EXPECT_NE(rig.log().find("conversations d'aide illisibles : ignorées"), std::string::npos);
  // The file decodes again, so the next start will find a usable store.
  EXPECT_TRUE(base::json::Unmarshal<chatState>(rig.file(kHelpChatsFile)));
}

}  // namespace
}  // namespace vls::core
