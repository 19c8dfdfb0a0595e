// The broker's help requests, subscriptions and information, on fake trays, a fake gateway
// link and the fake clock.
#include <gtest/gtest.h>

#include "agent/internal/core/helpdesk_broker/broker_rig_for_tests.hpp"
#include "agent/internal/core/helpdesk_broker/help_texts.hpp"

namespace vls::core {
namespace {

using testing::BrokerRig;
using testing::Eventually;
using testing::FakeTray;
using testing::GoodSubmission;

// Account of nearly every subscription and submission below. The restart test also subscribes with
// another letter case of it, which must still count as the same user.
const std::string kUser = "PC\\marie";

// A submission made while connected is acknowledged before the 20 s limit, so its tray hears
// "sent" and never "queued". The same run checks the trimmed fields, the creation time taken from
// the fake clock, the log and the opened conversation.
TEST(HelpRequests, ConnectedSubmitAcknowledgedInTimeHearsOnlySent) {
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  rig.attach();
  helpdesk::Submission sub = GoodSubmission();
  // The blanks must be gone by the time the request reaches the link, which is expected to see
  // "Marie".
  sub.FirstName = "  Marie ";
  rig.desk->submit(id, kUser, sub);
  // The send runs in a task of its own, so the test polls until the request has arrived before it
  // reads element 0.
  ASSERT_TRUE(Eventually([&] { return rig.link.requests().size() == 1; }));
  const agentv1::HelpRequest r = rig.link.requests()[0];
  EXPECT_EQ(r.request_id(), sub.ID);
  EXPECT_EQ(r.first_name(), "Marie");
  EXPECT_EQ(r.urgency(), agentv1::HELP_URGENCY_BLOCKED);
  EXPECT_EQ(r.windows_user(), kUser);
  EXPECT_EQ(r.created_at().seconds(), testing::kStart.Unix());
  // Makes sure the wait for the acknowledgement is running on the fake clock; otherwise the
  // Advance below would prove nothing about it.
  ASSERT_TRUE(rig.clock_.WaitForTimers(1));

  rig.desk->onAck(rig.ack(sub.ID, true, "REF-1"));
  // The whole limit passes after the acknowledgement. A timer still active would now add "queued"
  // to the results.
  rig.clock_.Advance(std::chrono::seconds(20));
  EXPECT_EQ(tray.results(sub.ID), std::vector<std::string>{"sent"});
  EXPECT_EQ(tray.lastResult()->Reference, "REF-1");
  EXPECT_NE(rig.log().find("demande d'aide saisie sur le poste"), std::string::npos);
  EXPECT_NE(rig.log().find("demande d'aide transmise"), std::string::npos);
  // The accepted request opened its conversation, which the tray received.
  ASSERT_EQ(tray.chats().size(), 1u);
  EXPECT_EQ(tray.chats()[0].Reference, "REF-1");
  EXPECT_EQ(tray.chats()[0].Title, "L'imprimante ne répond plus");
  EXPECT_EQ(tray.chats()[0].Messages[0].Kind, "request");
  // An acknowledged request leaves the queue, and the file is rewritten as an empty JSON array.
  EXPECT_EQ(rig.file(kHelpQueueFile), "[]");
}

// Pins the limit from both sides: nothing is said at 19 s, "queued" comes at exactly 20 s, and a
// late acknowledgement still produces "sent".
TEST(HelpRequests, NoAcknowledgementFor20sGivesQueuedThenSent) {
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  rig.attach();
  helpdesk::Submission sub = GoodSubmission();
  rig.desk->submit(id, kUser, sub);
  // The clock may only move once the timer is registered, or the 19 s and 1 s steps would not add
  // up to the limit.
  ASSERT_TRUE(rig.clock_.WaitForTimers(1));
  rig.clock_.Advance(std::chrono::seconds(19));
  EXPECT_TRUE(tray.results(sub.ID).empty());
  rig.clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(tray.results(sub.ID), std::vector<std::string>{"queued"});
  rig.desk->onAck(rig.ack(sub.ID, true, "REF-2"));
  EXPECT_EQ(tray.results(sub.ID), (std::vector<std::string>{"queued", "sent"}));
}

// With no connection the answer "queued" is already there when submit returns, so no polling is
// needed. The later re-send must not announce "queued" a second time.
TEST(HelpRequests, OfflineSubmitIsQueuedOnceThenSentAtTheNextConnection) {
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  helpdesk::Submission sub = GoodSubmission();
  rig.desk->submit(id, kUser, sub);
  EXPECT_EQ(tray.results(sub.ID), std::vector<std::string>{"queued"});
  // The request is already on disk before any connection exists, which is what lets it survive a
  // restart.
  EXPECT_NE(rig.file(kHelpQueueFile).find(sub.ID), std::string::npos);

  rig.attach();
  ASSERT_TRUE(Eventually([&] { return rig.link.requests().size() == 1; }));
  rig.desk->onAck(rig.ack(sub.ID, true, "REF-3"));
  EXPECT_EQ(tray.results(sub.ID), (std::vector<std::string>{"queued", "sent"}));
  EXPECT_EQ(rig.clock_.PendingTimers(), 0u);  // re-sends start no timer
}

TEST(HelpRequests, FailedSendIsQueuedAtOnceAndNotTwice) {
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  // Set before attach, so the link already refuses sends when the submission is made.
  rig.link.failing = true;
  rig.attach();
  helpdesk::Submission sub = GoodSubmission();
  rig.desk->submit(id, kUser, sub);
  ASSERT_TRUE(Eventually([&] { return tray.results(sub.ID).size() == 1; }));
  EXPECT_EQ(tray.results(sub.ID)[0], "queued");
  // Goes past the 20 s limit: a timer left over from the failed send would give a second "queued".
  rig.clock_.Advance(std::chrono::seconds(30));
  EXPECT_EQ(tray.results(sub.ID).size(), 1u);
}

// Each invalid submission gets exactly one "refused" result, carrying its own id and the sentence
// for its fault, and nothing is written to the queue file.
TEST(HelpRequests, Refusals) {
  helpdesk::Submission noName = GoodSubmission();
  noName.LastName = " ";
  // The urgency is compared exactly, so the lower-case spelling of a valid value is refused too.
  helpdesk::Submission lower = GoodSubmission();
  lower.Urgency = "blocked";
  helpdesk::Submission badID = GoodSubmission("pas-un-uuid");
  helpdesk::Submission badPhone = GoodSubmission();
  badPhone.Phone = "06 AB";
  struct Case {
    helpdesk::Submission sub;
    std::string want;
  } cases[] = {
      {badID, std::string(kHelpInvalid)},
      {noName, "Indiquez votre prénom et votre nom."},
      {badPhone, "Numéro de téléphone invalide (chiffres, espaces, + et . uniquement)."},
      {lower, std::string(kHelpUrgency)},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps the queue file and the last result free of what earlier cases
    // did.
    BrokerRig rig;
    FakeTray tray;
    int id = rig.subscribe(tray, kUser);
    rig.desk->submit(id, kUser, c.sub);
    ASSERT_EQ(tray.results(c.sub.ID), std::vector<std::string>{"refused"}) << c.want;
    // Even an id that is not a UUID comes back unchanged, so the tray can match the refusal to its
    // form.
    EXPECT_EQ(tray.lastResult()->ID, c.sub.ID);
    EXPECT_EQ(tray.lastResult()->Message, c.want);
    EXPECT_EQ(rig.file(kHelpQueueFile), "");
  }
}

// The rig is never attached, so all ten requests stay queued and fill the queue.
TEST(HelpRequests, TenQueuedRefuseAnEleventhButARepeatGetsNoAnswer) {
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(base::NewUUID());
    rig.desk->submit(id, kUser, GoodSubmission(ids.back()));
  }
  // Drops the ten "queued" answers, so that the last result can only belong to the eleventh
  // submission.
  tray.clear();
  helpdesk::Submission eleventh = GoodSubmission();
  rig.desk->submit(id, kUser, eleventh);
  EXPECT_EQ(tray.lastResult()->Message, kHelpQueueFull);
  tray.clear();
  // The id is already queued. It has to be recognised before the queue size is checked, or this
  // repeat would be answered with kHelpQueueFull.
  rig.desk->submit(id, kUser, GoodSubmission(ids[3]));
  EXPECT_TRUE(tray.frames().empty());
}

// Revocation is checked ahead of repeats: an id that is already queued normally gets no answer,
// but here it must get the refusal.
TEST(HelpRequests, RevokedRefusesEverySubmissionEvenARepeat) {
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  helpdesk::Submission sub = GoodSubmission();
  rig.desk->submit(id, kUser, sub);
  rig.desk->markRevoked();
  rig.desk->submit(id, kUser, sub);
  EXPECT_EQ(tray.lastResult()->Message, kHelpRevoked);
}

TEST(HelpRequests, RefusedAcknowledgementDropsTheRequest) {
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  helpdesk::Submission sub = GoodSubmission();
  // A second queued request shows that the refusal removes only the request it names.
  helpdesk::Submission kept = GoodSubmission();
  rig.desk->submit(id, kUser, sub);
  rig.desk->submit(id, kUser, kept);
  // Acknowledgements are matched by request id alone here: no connection is attached and nothing
  // has been sent yet.
  rig.desk->onAck(rig.ack(sub.ID, false, "", "Doublon"));
  EXPECT_EQ(tray.lastResult()->Status, "refused");
  EXPECT_EQ(tray.lastResult()->Message, "Doublon");
  EXPECT_NE(rig.log().find("demande d'aide refusée par le serveur"), std::string::npos);
  EXPECT_TRUE(tray.chats().empty());
  rig.attach();
  // Waits only for the first re-send. The exact count is checked after detach, when no further
  // send can arrive.
  ASSERT_TRUE(Eventually([&] { return !rig.link.requests().empty(); }));
  rig.detach();  // joins the re-send task
  ASSERT_EQ(rig.link.requests().size(), 1u);
  EXPECT_EQ(rig.link.requests()[0].request_id(), kept.ID);
  // An acknowledgement for an unknown id changes nothing.
  tray.clear();
  rig.desk->onAck(rig.ack(sub.ID, true, "X"));
  EXPECT_TRUE(tray.frames().empty());
}

// Loads a hand-written queue file with a null entry, three expired items and more fresh ones than
// the queue holds. The broker must re-send the first ten fresh items in file order.
TEST(HelpRequests, QueueFileKeepsTheFirstTenFreshItems) {
  BrokerRig rig;
  std::vector<helpItem> items;
  for (int i = 0; i < 18; ++i) {
    helpItem item;
    // Suffixes 10 to 27 always have two digits, so each id keeps the length of a UUID.
    item.Sub = GoodSubmission("00000000-0000-4000-8000-0000000000" + std::to_string(10 + i));
    item.WindowsUser = kUser;
    // Items 2, 5 and 8 are 8 days old.
    const bool old = i == 2 || i == 5 || i == 8;
    item.CreatedAt =
        testing::kStart.Add(old ? -std::chrono::hours(24 * 8) : -std::chrono::hours(1));
    items.push_back(item);
  }
  std::string text = base::json::Marshal(items).value();
  // Turns "[..." into "[null,...": an empty entry must be skipped without losing the rest of the
  // file.
  text.insert(1, "null,");
  ASSERT_FALSE(config::WriteFileAtomic(rig.stateDir() / kHelpQueueFile, text));
  // Replaces the broker after the file is written, so the new one starts from this queue.
  rig.make();
  rig.attach();
  ASSERT_TRUE(Eventually([&] { return rig.link.requests().size() == 10; }));
  const auto sent = rig.link.requests();
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[0].request_id(), items[0].Sub.ID);
  // Without 2, 5 and 8 the first ten are items 0, 1, 3, 4, 6, 7, 9, 10, 11 and 12, so position 2
  // holds item 3 and position 9 holds item 12.
  EXPECT_EQ(sent[2].request_id(), items[3].Sub.ID);
  EXPECT_EQ(sent[9].request_id(), items[12].Sub.ID);
}

TEST(HelpRequests, UnreadableQueueIsLoggedAndOverwritten) {
  BrokerRig rig;
  // Written after the rig is built and without a make, so the test relies on the queue being read
  // on use.
  ASSERT_FALSE(config::WriteFileAtomic(rig.stateDir() / kHelpQueueFile, "{pas du json"));
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  helpdesk::Submission sub = GoodSubmission();
  rig.desk->submit(id, kUser, sub);
  EXPECT_NE(rig.log().find("file des demandes d'aide illisible : ignorée"), std::string::npos);
  EXPECT_NE(rig.file(kHelpQueueFile).find(sub.ID), std::string::npos);
}

TEST(HelpRequests, AfterARestartTheAcceptedRequestOpensItsConversationForEveryTray) {
  BrokerRig rig;
  FakeTray first;
  helpdesk::Submission sub = GoodSubmission();
  rig.desk->submit(rig.subscribe(first, kUser), kUser, sub);
  // The new broker knows the request only from the queue file; the subscription that submitted it
  // belonged to the old one.
  rig.make();
  FakeTray a, b;
  rig.subscribe(a, "pc\\MARIE");
  rig.subscribe(b, kUser);
  rig.desk->onAck(rig.ack(sub.ID, true, "REF-9"));
  // No "result" frame is due, as neither tray submitted the request to this broker. Both trays of
  // the user still receive the conversation.
  EXPECT_TRUE(a.ofType(helpdesk::kFrameResult).empty());
  EXPECT_EQ(a.chats().size(), 1u);
  EXPECT_EQ(b.chats().size(), 1u);
}

TEST(Subscriptions, NewTrayHearsInfoChatsNoticesThenReboot) {
  BrokerRig rig;
  // Set before the subscription, because the pending reboot notice is asked for when a tray
  // subscribes.
  rig.desk->rebootFrame = [] {
    helpdesk::RebootNotice n;
    n.ID = "reboot-1";
    n.Show = true;
    return std::optional<helpdesk::Frame>(helpdesk::RebootFrame(n));
  };
  // The update arrives while no tray is listening, so its notice has to be kept until the
  // subscription below.
  rig.deliver(BrokerRig::update("R-1", agentv1::HELP_UPDATE_KIND_MESSAGE));
  FakeTray tray;
  rig.subscribe(tray, kUser);
  EXPECT_EQ(tray.types(), (std::vector<std::string>{"info", "chats", "notice", "reboot"}));
  EXPECT_EQ(tray.frames()[0].Info->Version, "0.3.21");
  EXPECT_EQ(tray.frames()[0].Info->Phone, "01 99 00 41 27");
  EXPECT_FALSE(tray.frames()[0].Info->Connected);
}

TEST(Subscriptions, InformationFollowsTheStateAndTheCurrentConnection) {
  BrokerRig rig;
  FakeTray tray;
  // Subscribes directly rather than through the rig, because the test needs the subscription
  // object to end it later.
  auto sub = rig.desk->subscribe(tray.sink(), kUser);
  config::State st;
  st.display_name = "PC-1";
  rig.desk->setState(st, false);
  EXPECT_EQ(tray.frames().back().Info->Device, "PC-1");
  rig.attach();
  EXPECT_TRUE(tray.frames().back().Info->Connected);
  // While connected, the names come from the connection and replace the "PC-1" given by setState.
  EXPECT_EQ(tray.frames().back().Info->Device, "PC-COMPTA-02");
  EXPECT_EQ(tray.frames().back().Info->Organization, "Cabinet Lenoir");
  testing::FakeGatewayLink other;
  const size_t before = tray.frames().size();
  rig.desk->detach(other);  // not the current connection: nothing
  EXPECT_EQ(tray.frames().size(), before);
  rig.detach();
  EXPECT_FALSE(tray.frames().back().Info->Connected);

  // The result of broadcast is the number of trays reached: one here, none after unsubscribe.
  EXPECT_EQ(rig.desk->broadcast(helpdesk::Frame{.Type = "reboot"}), 1);
  sub.unsubscribe();
  EXPECT_EQ(rig.desk->broadcast(helpdesk::Frame{.Type = "reboot"}), 0);
}

TEST(Subscriptions, DetachReturnsOnceNoTaskUsesTheLink) {
  BrokerRig rig;
  FakeTray tray;
  int id = rig.subscribe(tray, kUser);
  // Sends now stay in flight on the link, so detach has to end them itself instead of finding them
  // finished.
  rig.link.holding = true;
  rig.attach();
  rig.desk->submit(id, kUser, GoodSubmission());
  ASSERT_TRUE(Eventually([&] { return rig.link.inFlight_.load() >= 1; }));
  rig.detach();
  // Checked without polling: the count must already be zero when detach returns, since the caller
  // may destroy the link right after.
  EXPECT_EQ(rig.link.inFlight_.load(), 0);
  EXPECT_EQ(tray.lastResult()->Status, "queued");  // the cut send counts as failed
}

}  // namespace
}  // namespace vls::core
