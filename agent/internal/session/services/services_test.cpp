/*
 * Exercises a real Services against fakes for the clipboard, folders, volumes, environment,
 * screens and clock, with real files in a temporary folder. A test builds its options, calls Make,
 * feeds requests through Handle and Chunk, and reads the answers back from the outgoing queue,
 * where Take parses each message again. Uploads, listings, clipboard requests and screen choices
 * are answered before Handle or Chunk returns, so Texts can be read straight after them. Downloads
 * and watchers run as tasks: those tests wait on RunningTasks, on the queue's size or on the fake
 * clock's pending timers before they check anything. The queue holds 16 messages and a full one
 * makes its senders wait, which several download tests use to hold a task in mid-copy.
 */
#include "agent/internal/session/services/services.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <fstream>
#include <memory>

#include "agent/internal/session/services/services_test_support.hpp"
#include "agent/internal/session/services/sha256_stream.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "base/utf16.hpp"

namespace vls::session {
namespace {

using protocol::ServiceMessage;

// SHA-256 of zero bytes, written out so that the empty upload is checked against a value that did
// not come from Sha256Stream.
constexpr const char* kEmptySha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string PathOf(const std::filesystem::path& p) { return PathText(p); }

// The temporary stream is closed at the end of the statement, so the content is in the file when
// this returns. An existing file is truncated, and binary mode keeps line ends as they are on
// Windows. A failed open or write goes unreported.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as "", so a comparison with "" would not tell a missing file
// from an empty one.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses the same Sha256Stream as the uploads do: a match shows that the right bytes were hashed in
// the right order, not that the algorithm itself is correct.
std::string Sha(const std::string& data) {
  Sha256Stream s;
  s.Add(data);
  return s.HexDigest();
}

class ServicesTest : public ::testing::Test {
 protected:
  // Only Downloads is created on disk. Desktop and Documents are just paths, which is enough for
  // the root listing to show them.
  ServicesTest() {
    downloads_ = dir_.path() / "Downloads";
    std::filesystem::create_directories(downloads_);
    folders_.paths[platform::KnownFolder::kDownloads] = downloads_;
    folders_.paths[platform::KnownFolder::kDesktop] = dir_.path() / "Desktop";
    folders_.paths[platform::KnownFolder::kDocuments] = dir_.path() / "Documents";
    volumes_.drives = {{"C:\\", platform::DriveType::kFixed}};
  }

  // Grants every capability and leaves both policy switches off; a test changes the returned copy
  // before it passes it to Make. The pointers go to fixture members, so a test can still change a
  // fake after Make and the services will see it.
  ServicesOptions Options() {
    ServicesOptions o;
    o.caps = {"FILE_FROM_DEVICE", "FILE_TO_DEVICE", "CLIPBOARD_TO_DEVICE", "CLIPBOARD_FROM_DEVICE",
              "REBOOT"};
    o.screens = &screens_;
    o.clipboard = &clipboard_;
    o.known_folders = &folders_;
    o.environment = &env_;
    o.volumes = &volumes_;
    o.clock = &clock_;
    return o;
  }
  // Calling this again builds the new services first, then destroys the old one, which closes it.
  // Messages still in the old queue are lost, so a test reads them before the second call, and a
  // reference from the first call must not be used afterwards.
  Services& Make(ServicesOptions o) {
    services_ = std::make_unique<Services>(std::move(o));
    return *services_;
  }
  Services& Make() { return Make(Options()); }

  // Every message queued so far; each text one passes ParseAgentService, each binary one is a
  // file chunk.
  std::vector<Taken> Take() {
    std::vector<Taken> taken;
    // TryReceive does not wait, so this returns what is there now. Each message taken makes room
    // for a waiting download, so one call can return more than 16 messages.
    while (std::optional<OutMsg> out = services_->Out().TryReceive()) {
      Taken t;
      t.binary = out->binary;
      if (out->binary) {
        const protocol::ByteView bytes(reinterpret_cast<const uint8_t*>(out->data.data()),
                                       out->data.size());
        auto chunk = protocol::ParseFileChunk(bytes);
        EXPECT_TRUE(chunk) << "not a file chunk";
        if (chunk) {
          t.id = chunk->id;
          t.bytes = chunk->content.size();
        }
      } else {
        auto msg = protocol::ParseAgentService(out->data);
        // The streamed part is evaluated only when the expectation fails, so error() is not asked
        // of a message that parsed.
        EXPECT_TRUE(msg) << out->data << ": " << msg.error().message();
        if (msg) t.msg = *msg;
      }
      taken.push_back(std::move(t));
    }
    return taken;
  }
  // Text messages only.
  std::vector<ServiceMessage> Texts() {
    // File chunks are taken from the queue and dropped here; a test that needs them calls Take.
    std::vector<ServiceMessage> texts;
    for (Taken& t : Take()) {
      if (!t.binary) texts.push_back(std::move(t.msg));
    }
    return texts;
  }
  // Takes messages until every task has ended.
  std::vector<Taken> TakeUntilIdle() {
    std::vector<Taken> all;
    // The queue has to be emptied inside the wait: a download with more than 16 messages blocks
    // until there is room and would otherwise never end. Not for use after Start, because the
    // watchers count as running tasks and do not end by themselves.
    EXPECT_TRUE(base::testing::Eventually([&] {
      for (Taken& t : Take()) all.push_back(std::move(t));
      return services_->RunningTasks() == 0;
    }));
    // A task can queue its last messages between the Take above and the moment it is seen to have
    // ended; this picks them up.
    for (Taken& t : Take()) all.push_back(std::move(t));
    return all;
  }

  // A whole upload of `data` named `name` into `folder`, in chunks of `chunk` bytes.
  std::vector<ServiceMessage> Upload(const std::string& id, const std::filesystem::path& folder,
                                     const std::string& name, const std::string& data,
                                     std::size_t chunk = protocol::kMaxFileChunkContent) {
    // Nothing drains the queue until the last chunk is in, so an upload that caused more than 16
    // messages would block here. Empty data sends no chunk at all: the request alone must then
    // finish the upload.
    services_->Handle(Request("put", id, PathOf(folder), name, static_cast<int64_t>(data.size())));
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      const std::size_t n = std::min(chunk, data.size() - at);
      services_->Chunk(id,
                       protocol::ByteView(reinterpret_cast<const uint8_t*>(data.data() + at), n));
    }
    return Texts();
  }

  // Names of the unfinished upload files in `folder`, used to show that a temporary file exists
  // during an upload and is gone after its end, failure or cancellation.
  std::vector<std::string> Partials(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (n.ends_with(".vls-partiel")) names.push_back(n);
    }
    return names;
  }

  platform::TempDirForTests dir_;
  std::filesystem::path downloads_;
  TestScreens screens_;
  platform::FakeClipboard clipboard_;
  TableFolders folders_;
  platform::FakeEnvironment env_;
  platform::FakeVolumes volumes_;
  // Stands still until a test advances it, so a final name built from the time is always "stem
  // (1714996800).ext" in the upload tests.
  base::FakeClock clock_{base::Time::Unix(1714996800)};
  // Declared last so that it is destroyed first: its options hold plain pointers to the members
  // above, and its tasks may use them until its destructor has stopped and joined them.
  std::unique_ptr<Services> services_;
};

TEST_F(ServicesTest, AnEmptyUploadStartsAndEndsAtOnce) {
  Make();
  const auto msgs = Upload(kId1, downloads_, "vide.txt", "");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].state, "start");
  EXPECT_EQ(msgs[0].path, PathOf(downloads_));
  EXPECT_EQ(msgs[0].dir, "to");
  EXPECT_EQ(msgs[1].state, "done");
  EXPECT_EQ(msgs[1].sha256, kEmptySha);
  EXPECT_EQ(msgs[1].size, 0);
  EXPECT_EQ(msgs[1].path, PathOf(downloads_ / "vide.txt"));
  EXPECT_TRUE(std::filesystem::exists(downloads_ / "vide.txt"));
  EXPECT_TRUE(Partials(downloads_).empty());
}

TEST_F(ServicesTest, AnUploadWithoutFolderGoesToDownloads) {
  Make();
  services_->Handle(Request("put", kId1, "", "a.txt", 2));
  services_->Chunk(kId1, protocol::ByteView(reinterpret_cast<const uint8_t*>("hi"), 2));
  const auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].state, "done");
  EXPECT_EQ(ReadFile(downloads_ / "a.txt"), "hi");
  EXPECT_EQ(msgs[1].sha256, Sha("hi"));
}

TEST_F(ServicesTest, FinalNamesTakeTheNextFreeNumber) {
  Make();
  WriteFile(downloads_ / "rapport.pdf", "old");
  WriteFile(downloads_ / "rapport (2).pdf", "old");
  WriteFile(downloads_ / "notes", "old");
  const auto a = Upload(kId1, downloads_, "rapport.pdf", "new");
  ASSERT_EQ(a.back().state, "done");
  // "rapport.pdf" and "rapport (2).pdf" are taken, so 3 is the first free number; there is no
  // "(1)" form.
  EXPECT_EQ(a.back().name, "rapport (3).pdf");
  EXPECT_EQ(ReadFile(downloads_ / "rapport (3).pdf"), "new");
  EXPECT_EQ(ReadFile(downloads_ / "rapport.pdf"), "old");
  const auto b = Upload(kId2, downloads_, "notes", "new");
  EXPECT_EQ(b.back().name, "notes (2)");
  // Only the part after the last dot counts as the extension, so ".tar" stays in the stem. In the
  // next case the only dot comes before the slash, so the name has no extension and the number
  // goes at the end.
  EXPECT_EQ(NumberedName("archive.tar.gz", "2"), "archive.tar (2).gz");
  EXPECT_EQ(NumberedName("a.b/c", "4"), "a.b/c (4)");
}

TEST_F(ServicesTest, ANameTakenBetweenChoiceAndRenameIsNotReplaced) {
  ServicesOptions o = Options();
  int renames = 0;
  // Called once per attempted name. The first call occupies "photo.jpg", so that rename must fail
  // rather than replace it; the second call, for "photo (2).jpg", does nothing and the rename
  // succeeds.
  o.before_rename = [&](const std::filesystem::path& target) {
    // Another program makes the chosen name first, once.
    if (renames++ == 0) WriteFile(target, "theirs");
  };
  Make(std::move(o));
  const auto msgs = Upload(kId1, downloads_, "photo.jpg", "ours");
  ASSERT_EQ(msgs.back().state, "done");
  EXPECT_EQ(msgs.back().name, "photo (2).jpg");
  EXPECT_EQ(ReadFile(downloads_ / "photo.jpg"), "theirs");
  EXPECT_EQ(ReadFile(downloads_ / "photo (2).jpg"), "ours");
}

TEST_F(ServicesTest, WhenEveryNumberIsTakenTheTimeNamesItAndThenNothingReplaces) {
  ServicesOptions o = Options();
  Make(std::move(o));
  WriteFile(downloads_ / "x.txt", "");
  // With "x.txt" this takes all 999 names that come before the one with the time. The clock does
  // not move between the two uploads, so the second one arrives at the same time-based name and
  // has no candidate left.
  for (int n = 2; n <= 999; ++n) WriteFile(downloads_ / ("x (" + std::to_string(n) + ").txt"), "");
  const auto first = Upload(kId1, downloads_, "x.txt", "1");
  ASSERT_EQ(first.back().state, "done");
  EXPECT_EQ(first.back().name, "x (1714996800).txt");
  // Now that one is taken too: nothing is replaced, the partial file goes.
  const auto second = Upload(kId2, downloads_, "x.txt", "2");
  ASSERT_EQ(second.back().state, "error");
  EXPECT_EQ(second.back().err, "Existe déjà.");
  EXPECT_EQ(ReadFile(downloads_ / "x (1714996800).txt"), "1");
  EXPECT_TRUE(Partials(downloads_).empty());
}

TEST_F(ServicesTest, AChunkPastTheAnnouncedSizeAbortsTheUpload) {
  Make();
  services_->Handle(Request("put", kId1, PathOf(downloads_), "f.bin", 3));
  // The partial file is made by the request itself, before the first byte arrives.
  ASSERT_EQ(Partials(downloads_).size(), 1u);
  // Four bytes for an announced three: the whole chunk is refused, and no file is kept with the
  // first three.
  services_->Chunk(kId1, protocol::ByteView(reinterpret_cast<const uint8_t*>("abcd"), 4));
  const auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].state, "error");
  EXPECT_EQ(msgs[1].err, "Plus de données que la taille annoncée.");
  EXPECT_TRUE(Partials(downloads_).empty());
  EXPECT_FALSE(std::filesystem::exists(downloads_ / "f.bin"));
  // Later chunks of that id are ignored.
  services_->Chunk(kId1, protocol::ByteView(reinterpret_cast<const uint8_t*>("a"), 1));
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ServicesTest, ThreeMebibytesAreAcknowledgedTwice) {
  Make();
  const std::string data(3 * 1048576, 'z');
  const auto msgs = Upload(kId1, downloads_, "big.bin", data);
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[1].state, "ack");
  // An ack goes out with the first chunk that brings at least 1,048,576 bytes since the previous
  // ack. With chunks of 49,152 bytes that is chunk 22 (1,081,344), then chunk 44 (2,162,688).
  // Counting from multiples of 1 MiB instead would give chunk 43 for the second. The third would
  // be due at 3,211,264, past the end of the file, so only "done" follows.
  EXPECT_EQ(msgs[1].size, 1081344);
  EXPECT_EQ(msgs[2].state, "ack");
  EXPECT_EQ(msgs[2].size, 2162688);
  EXPECT_EQ(msgs[3].state, "done");
  EXPECT_EQ(msgs[3].size, 3145728);
  EXPECT_EQ(msgs[3].sha256, Sha(data));
}

TEST_F(ServicesTest, UploadRefusals) {
  Make();
  // A missing folder, a name whose final form could not be sent, the policy.
  services_->Handle(Request("put", kId1, PathOf(dir_.path() / "absent"), "a.txt", 1));
  // The name alone is 249 characters; the longest suffix, " (1714996800)", would add 13 more. It
  // is refused at the start, before a partial file is made, instead of after all the data has been
  // sent.
  services_->Handle(Request("put", kId2, PathOf(downloads_), All(245, 'n') + ".txt", 1));
  auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].err, "Dossier de destination introuvable.");
  EXPECT_EQ(msgs[1].err, "Nom de fichier non pris en charge.");
  EXPECT_TRUE(Partials(downloads_).empty());
  ServicesOptions o = Options();
  // The policy wins over granted capabilities and is answered with an error, with `dir` telling
  // which way the transfer would have gone. A missing capability gets no answer at all, as
  // CapabilitiesGateTheRequests checks.
  o.no_files = true;
  Make(std::move(o));
  services_->Handle(Request("put", kId3, PathOf(downloads_), "a.txt", 1));
  services_->Handle(Request("get", kId4, PathOf(downloads_ / "a.txt")));
  msgs = Texts();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].dir, "to");
  EXPECT_EQ(msgs[0].err, "Transferts de fichiers désactivés sur ce poste.");
  EXPECT_EQ(msgs[1].dir, "from");
  EXPECT_EQ(msgs[1].err, "Transferts de fichiers désactivés sur ce poste.");
}

TEST_F(ServicesTest, AtMostFourUploadsAndOnePerId) {
  Make();
  for (const char* id : {kId1, kId2, kId3, kId4, kId5}) {
    services_->Handle(Request("put", id, PathOf(downloads_), "u.txt", 5));
  }
  services_->Handle(Request("put", kId1, PathOf(downloads_), "u.txt", 5));
  // Four "start" messages: the fifth upload and the second request for a running id are dropped
  // without an error. All four share the name "u.txt" without conflict, since the final name is
  // chosen only when an upload finishes.
  EXPECT_EQ(Texts().size(), 4u);
  EXPECT_EQ(Partials(downloads_).size(), 4u);
  services_->Handle(Request("cancel", kId1));
  // Cancelling an unknown id does nothing, and cancelling a known one deletes its partial file
  // without any message.
  services_->Handle(Request("cancel", "99999999-9999-4999-8999-999999999999"));
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(Partials(downloads_).size(), 3u);
  services_->Close();
  EXPECT_TRUE(Partials(downloads_).empty());
}

TEST_F(ServicesTest, ADownloadStreamsItsChunksAndDigest) {
  Make();
  std::string data(100000, '\0');
  // Varies the bytes, including zeros and values above 127, so that text handling or a wrong
  // offset would change the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteFile(downloads_ / "d.bin", data);
  services_->Handle(Request("get", kId1, PathOf(downloads_ / "d.bin")));
  const auto all = TakeUntilIdle();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].msg.state, "start");
  EXPECT_EQ(all[0].msg.name, "d.bin");
  EXPECT_EQ(all[0].msg.size, 100000);
  // 100,000 bytes make two full chunks of 49,152 and a last one of 1,696; with "start" and "done"
  // that is five messages.
  EXPECT_EQ(all[1].bytes, 49152u);
  EXPECT_EQ(all[2].bytes, 49152u);
  EXPECT_EQ(all[3].bytes, 1696u);
  EXPECT_EQ(all[3].id, kId1);
  EXPECT_EQ(all[4].msg.state, "done");
  EXPECT_EQ(all[4].msg.sha256, Sha(data));
  // A download leaves the table before its task ends, so once no task runs the table must be
  // empty.
  EXPECT_EQ(services_->DownloadsInTable(), 0u);
}

TEST_F(ServicesTest, DownloadRefusals) {
  Make();
  std::filesystem::create_directory(dir_.path() / "folder");
  std::vector<std::pair<std::string, std::string>> cases = {
      {PathOf(dir_.path() / "absent"), "Introuvable."},
      {PathOf(dir_.path() / "folder"), "C'est un dossier : choisissez un fichier."},
  };
#ifdef _WIN32
  // Network and device paths are refused before anything is opened.
  cases.push_back({"\\\\serveur\\partage\\f.txt", "Opération impossible : open."});
  cases.push_back({"\\\\.\\NUL", "Opération impossible : open."});
#else
  // A pipe is refused at once, without waiting for a writer; a device too.
  const std::filesystem::path fifo = dir_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({PathOf(fifo), "Opération impossible : open."});
  cases.push_back({"/dev/null", "Opération impossible : open."});
#endif
  // Each case reuses the same id, which works because TakeUntilIdle waits until the refused
  // download has left the table. A refusal is a single "error" with no "start" before it.
  for (const auto& [path, err] : cases) {
    services_->Handle(Request("get", kId1, path));
    const auto all = TakeUntilIdle();
    ASSERT_EQ(all.size(), 1u) << path;
    EXPECT_EQ(all[0].msg.state, "error") << path;
    EXPECT_EQ(all[0].msg.dir, "from") << path;
    EXPECT_EQ(all[0].msg.err, err) << path;
  }
}

TEST_F(ServicesTest, AFifthDownloadOrASecondWithTheSameIdGetsNoAnswer) {
  Make();
  // 2 MiB is 43 chunks, far more than the queue holds. As nothing is taken before TakeUntilIdle,
  // none of the four downloads can finish and free a place before the fifth request and the
  // repeated id have been handled.
  WriteFile(downloads_ / "big.bin", std::string(2 * 1048576, 'b'));
  for (const char* id : {kId1, kId2, kId3, kId4, kId5}) {
    services_->Handle(Request("get", id, PathOf(downloads_ / "big.bin")));
  }
  services_->Handle(Request("get", kId1, PathOf(downloads_ / "big.bin")));
  const auto all = TakeUntilIdle();
  int starts = 0;
  for (const Taken& t : all) {
    EXPECT_NE(t.binary ? t.id : t.msg.id, kId5);
    if (!t.binary && t.msg.state == "start") ++starts;
  }
  EXPECT_EQ(starts, 4);
}

TEST_F(ServicesTest, ACancelledDownloadSendsNothingMore) {
  Make();
  WriteFile(downloads_ / "big.bin", std::string(2 * 1048576, 'b'));
  services_->Handle(Request("get", kId1, PathOf(downloads_ / "big.bin")));
  // The queue fills up (16 messages) and the download waits for room.
  ASSERT_TRUE(base::testing::Eventually([&] { return services_->Out().Size() == kOutCapacity; }));
  services_->Handle(Request("cancel", kId1));
  ASSERT_TRUE(base::testing::Eventually([&] { return services_->RunningTasks() == 0; }));
  const auto all = Take();
  // One "start" and 15 chunks. The chunk that was waiting for room is dropped, and neither "done"
  // nor "error" follows a cancellation.
  ASSERT_EQ(all.size(), kOutCapacity);
  EXPECT_EQ(all[0].msg.state, "start");
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_TRUE(all[i].binary);
}

TEST_F(ServicesTest, AReusedCancelledIdStaysCancellable) {
  ServicesOptions o = Options();
  // Shared with the downloads, which may outlive a failed case; opened on every way out.
  auto reused = std::make_shared<base::Event>();
  auto endings = std::make_shared<std::atomic<int>>(0);
  // Without this, a failed ASSERT would leave the first download waiting for the event, and the
  // services' destructor, which joins its tasks, would never return. As a local it is destroyed
  // before the fixture's members.
  const struct Opener {
    std::shared_ptr<base::Event> e;
    ~Opener() { e->Close(); }
  } opener{reused};
  o.download_ending = [reused, endings](const std::string&) {
    // The first download ends only once its id has been taken again.
    if ((*endings)++ == 0) reused->Wait();
  };
  Make(std::move(o));
  WriteFile(downloads_ / "big.bin", std::string(2 * 1048576, 'b'));
  services_->Handle(Request("get", kId1, PathOf(downloads_ / "big.bin")));
  ASSERT_TRUE(base::testing::Eventually([&] { return services_->Out().Size() == kOutCapacity; }));
  services_->Handle(Request("cancel", kId1));
  // The cancellation has already taken the id out of the table, so this request is accepted
  // although the first task is still held in its ending hook.
  services_->Handle(Request("get", kId1, PathOf(downloads_ / "big.bin")));
  reused->Close();
  // The queue is still full of the first download's messages, so the second one cannot finish: the
  // count goes from 2 to 1 and stays there.
  ASSERT_TRUE(base::testing::Eventually([&] { return services_->RunningTasks() == 1; }));
  // The first task's end left the second download in the table: counted and cancellable.
  EXPECT_EQ(services_->DownloadsInTable(), 1u);
  // If the first task had removed the entry by id alone, this would find nothing to cancel and the
  // second task would wait for room until Close.
  services_->Handle(Request("cancel", kId1));
  ASSERT_TRUE(base::testing::Eventually([&] { return services_->RunningTasks() == 0; }));
  EXPECT_EQ(services_->DownloadsInTable(), 0u);
}

TEST_F(ServicesTest, ListingsSortFoldersFirstAndStopAtAThousand) {
  Make();
  const std::filesystem::path folder = dir_.path() / "many";
  std::filesystem::create_directory(folder);
  // Numbering from 10000 gives all names the same length, so their sorted order is their numeric
  // order.
  for (int i = 0; i < 1400; ++i) WriteFile(folder / ("f" + std::to_string(10000 + i)), "12");
  for (int i = 0; i < 100; ++i)
    std::filesystem::create_directory(folder / ("D" + std::to_string(10000 + i)));
  // Sorted, this name would come before the "f" files and so within the first thousand; its
  // absence shows that it is filtered out, not merely cut off.
  WriteFile(folder / ".envoi-12.vls-partiel", "");
  services_->Handle(Request("ls", kId1, PathOf(folder)));
  const auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& entries = msgs[0].entries;
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries[0].n, "D10000");
  EXPECT_TRUE(entries[0].d);
  EXPECT_EQ(entries[99].n, "D10099");
  EXPECT_EQ(entries[100].n, "f10000");
  EXPECT_EQ(entries[100].s, 2);
  EXPECT_GT(entries[100].m, 0);
  // 100 folders leave room for 900 files, f10000 to f10899. The cut comes after the sorting,
  // otherwise some folders could be missing.
  EXPECT_EQ(entries[999].n, "f10899");
  for (const auto& e : entries) EXPECT_FALSE(e.n.ends_with(".vls-partiel"));
}

TEST_F(ServicesTest, ListingsSortWithoutRegardToCaseAndStayWithinAMessage) {
  Make();
  const std::filesystem::path folder = dir_.path() / "long";
  std::filesystem::create_directory(folder);
  WriteFile(folder / "c", "");
  WriteFile(folder / "B", "");
  WriteFile(folder / "a", "");
  for (int i = 0; i < 1000; ++i)
    WriteFile(folder / ("z" + std::to_string(1000 + i) + All(240, 'x')), "");
  services_->Handle(Request("ls", kId1, PathOf(folder)));
  const auto msgs = Texts();  // each passed ParseAgentService, so within 163,840 bytes
  ASSERT_EQ(msgs.size(), 1u);
  const auto& entries = msgs[0].entries;
  ASSERT_GT(entries.size(), 500u);
  ASSERT_LT(entries.size(), 1000u);
  // Byte order would put "B" first.
  EXPECT_EQ(entries[0].n, "a");
  EXPECT_EQ(entries[1].n, "B");
  EXPECT_EQ(entries[2].n, "c");
  // One more entry would not have fitted.
  auto json = base::json::Marshal(msgs[0]);
  ASSERT_TRUE(json);
  // One byte for the comma and 270 for another entry, whose name alone has 245 characters. At that
  // size about 600 entries fit in 163,840 bytes, hence the bounds of 500 and 1000 above.
  EXPECT_GT(json->size() + 1 + 270, protocol::kMaxServiceSize);
}

TEST_F(ServicesTest, ListingErrorsAndRoots) {
  Make();
  services_->Handle(Request("ls", kId1, PathOf(dir_.path() / "absent")));
  services_->Handle(Request("ls", kId2, ""));
  auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].err, "Introuvable.");
  // An empty path asks for the roots: three known folders, then the one drive, whose "C:\" is
  // shown as "C:".
  ASSERT_EQ(msgs[1].entries.size(), 4u);
  EXPECT_EQ(msgs[1].entries[0].n, "Bureau");
  EXPECT_EQ(msgs[1].entries[3].n, "C:");
  // A root whose path breaks the path rule is left out.
  folders_.paths[platform::KnownFolder::kDocuments] = "/" + All(1100, 'p');
  services_->Handle(Request("ls", kId3, ""));
  msgs = Texts();
  ASSERT_EQ(msgs.size(), 1u);
  // The folder table was changed after Make and the new path already counts, so the roots are read
  // again for each request.
  EXPECT_EQ(msgs[0].entries.size(), 3u);
  ServicesOptions o = Options();
  o.no_files = true;
  Make(std::move(o));
  services_->Handle(Request("ls", kId4, ""));
  msgs = Texts();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].err, "Transferts de fichiers désactivés sur ce poste.");
}

TEST_F(ServicesTest, CapabilitiesGateTheRequests) {
  ServicesOptions o = Options();
  o.caps = {};
  int reboots = 0;
  o.reboot = [&] { ++reboots; };
  Make(std::move(o));
  clipboard_.text = u"secret";
  // Without its capability a request is dropped silently, like one of an unknown type: no error
  // goes back, and neither the clipboard nor the reboot hook is touched.
  for (const char* t : {"ls", "get", "put", "clipget", "reboot", "unknown"}) {
    services_->Handle(Request(t, kId1, PathOf(downloads_), "a.txt", 1));
  }
  ServiceMessage clip = Request("clip");
  clip.text = "remplacé";
  services_->Handle(clip);
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(reboots, 0);
  EXPECT_EQ(clipboard_.text, u"secret");
  ServicesOptions granted = Options();
  granted.reboot = [&] { ++reboots; };
  Make(std::move(granted));
  services_->Handle(Request("reboot"));
  // The hook runs before Handle returns, and a granted reboot sends no message.
  EXPECT_EQ(reboots, 1);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ServicesTest, ClipboardRequests) {
  Make();
  ServiceMessage clip = Request("clip");
  clip.text = "collé";
  services_->Handle(clip);
  // Five letters and the terminating NUL that the write puts on the clipboard. The length is given
  // because the literal would otherwise be cut at that NUL; reading back drops it again.
  EXPECT_EQ(clipboard_.text, std::u16string(u"collé\0", 6));
  EXPECT_TRUE(Texts().empty());
  services_->Handle(Request("clipget"));
  auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].t, "clip");
  EXPECT_EQ(msgs[0].text, "collé");
  // Too long to send: a "clip" without text; a failed read the same.
  clipboard_.text = std::u16string(100000, u'a');
  services_->Handle(Request("clipget"));
  clipboard_.lock_fails = true;
  services_->Handle(Request("clipget"));
  msgs = Texts();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].text, "");
  EXPECT_EQ(msgs[1].text, "");
  ServicesOptions o = Options();
  // Unlike no_files, this policy gives no error: the request is simply ignored.
  o.no_clip = true;
  Make(std::move(o));
  services_->Handle(Request("clipget"));
  EXPECT_TRUE(Texts().empty());
}

TEST_F(ServicesTest, ScreenSelectionIsAnswered) {
  Make();
  screens_.SetList({{0, 1920, 0, 1920, 1080, true}, {1, 0, 0, 1920, 1080, false}});
  ServiceMessage screen = Request("screen");
  screen.i = -1;
  services_->Handle(screen);
  screen.i = 0;
  services_->Handle(screen);
  const auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].t, "screens");
  // -1 is a valid choice and comes back as it is. Start was not called, so both answers come from
  // Handle and not from the watcher.
  EXPECT_EQ(msgs[0].cur, -1);
  EXPECT_EQ(msgs[0].list.size(), 2u);
  EXPECT_EQ(msgs[1].cur, 0);  // written even when 0
  EXPECT_EQ(screens_.Selected(), 0);
}

TEST_F(ServicesTest, TheScreenWatcherSendsTheListThenItsChanges) {
  ServicesOptions o = Options();
  o.caps = {};  // no clipboard watcher
  Make(std::move(o));
  services_->Start();
  // With no clipboard watcher the only timer is the screen watcher's, so once it is pending the
  // first list has already been queued.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].list.size(), 1u);
  clock_.Advance(kScreensPoll);  // unchanged: nothing
  // The timer is pending again only after the watcher has polled, so an empty queue now means that
  // it found no change, not that it has yet to look.
  ASSERT_TRUE(base::testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
  EXPECT_TRUE(Texts().empty());
  screens_.SetList({{0, 0, 0, 1280, 1024, true}});
  clock_.Advance(kScreensPoll);
  ASSERT_TRUE(base::testing::Eventually([&] { return services_->Out().Size() == 1; }));
  msgs = Texts();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].list[0].w, 1280);
  services_->Close();
  // Read after Close, when the watcher can no longer be changing the count.
  EXPECT_GE(screens_.refreshes, 2);
}

// A process that sees no display yet lists one screen without a size, which the viewer would
// refuse: nothing goes until the list has sizes.
TEST_F(ServicesTest, AScreenWithoutASizeIsNeverAnnounced) {
  ServicesOptions o = Options();
  o.caps = {};  // no clipboard watcher
  screens_.SetList({{0, 0, 0, 0, 0, true}});
  Make(std::move(o));
  services_->Start();
  ASSERT_TRUE(clock_.WaitForTimers(1));
  services_->Handle(Request("screen"));  // the answer to a selection too
  EXPECT_TRUE(Texts().empty());
  // The unsent list does not count as announced, so the first one with sizes goes out at the next
  // poll.
  screens_.SetList({{0, 0, 0, 1024, 768, true}});
  clock_.Advance(kScreensPoll);
  ASSERT_TRUE(base::testing::Eventually([&] { return services_->Out().Size() == 1; }));
  const auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_EQ(msgs[0].list.size(), 1u);
  EXPECT_EQ(msgs[0].list[0].w, 1024);
  EXPECT_EQ(msgs[0].list[0].h, 768);
  services_->Close();
}

TEST_F(ServicesTest, TheUsersCopiesGoOutOnlyRightAfterTheTechniciansInput) {
  ServicesOptions o = Options();
  o.screens = nullptr;  // no screen watcher
  Make(std::move(o));
  services_->Start();
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // An ASSERT inside a lambda leaves only the lambda: after a failed wait the test goes on with
  // its next checks.
  auto poll = [&] {
    clock_.Advance(kClipboardPoll);
    // Checked once the watcher waits again.
    ASSERT_TRUE(base::testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
  };
  // No input from the technician yet.
  clipboard_.UserCopies(u"un");
  poll();
  EXPECT_TRUE(Texts().empty());
  // Input 3 s ago.
  services_->NoteInput();
  // The window is 2 s. The copy is seen by the poll at 3.3 s after the input, so it stays on the
  // device; "trois" below is seen 0.3 s after its input and is sent.
  clock_.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(base::testing::Eventually([&] { return clock_.PendingTimers() == 1; }));
  clipboard_.UserCopies(u"deux");
  poll();
  EXPECT_TRUE(Texts().empty());
  // Ctrl+C through the session.
  services_->NoteInput();
  clipboard_.UserCopies(u"trois");
  poll();
  auto msgs = Texts();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].text, "trois");
  // The agent's own write is not sent back.
  services_->NoteInput();
  ServiceMessage clip = Request("clip");
  clip.text = "du technicien";
  // The input noted just before keeps the window open, so only the recognition of the agent's own
  // write can stop this text from going back.
  services_->Handle(clip);
  poll();
  EXPECT_TRUE(Texts().empty());
}

}  // namespace
}  // namespace vls::session
