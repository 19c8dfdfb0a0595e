// What the services' tests share: a screen source, known folders from a table, and the services
// built on temporary folders, with every queued message checked as the viewer would.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/platform/fake/fake_desktop.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/fake/fake_volumes.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/services/services.hpp"
#include "base/eventually_for_tests.hpp"
#include "shared/protocol/file_chunk.hpp"

namespace vls::session {

// Each method takes mu_, so a test and the services may call in from different threads. The fields
// below are public and unguarded when touched directly, so read or set them only while no other
// thread is calling.
class TestScreens final : public ScreenSource {
 public:
  std::vector<protocol::Screen> ScreenList() override {
    std::lock_guard lock(mu_);
    return list;
  }
  void RefreshScreens(bool) override {
    std::lock_guard lock(mu_);
    ++refreshes;
  }
  int32_t Selected() override {
    std::lock_guard lock(mu_);
    return selected;
  }
  // The index is stored without a check against list: after Select(5), Selected() returns 5 even
  // with one screen.
  void Select(int32_t index) override {
    std::lock_guard lock(mu_);
    selected = index;
  }
  void SetList(std::vector<protocol::Screen> l) {
    std::lock_guard lock(mu_);
    list = std::move(l);
  }

  // A test that never calls SetList sees one 1920 by 1080 screen.
  std::vector<protocol::Screen> list = {{0, 0, 0, 1920, 1080, true}};
  int32_t selected = 0;
  int refreshes = 0;

 private:
  std::mutex mu_;
};

// A folder absent from paths answers ErrNotExist, so an empty table stands for a machine without
// known folders. There is no lock: fill the table before other threads read it.
class TableFolders final : public platform::KnownFolders {
 public:
  std::map<platform::KnownFolder, std::filesystem::path> paths;
  base::Result<std::filesystem::path> Path(platform::KnownFolder folder) const override {
    auto it = paths.find(folder);
    if (it == paths.end()) return base::Fail(platform::ErrNotExist);
    return it->second;
  }
};

// One message taken from the queue: a checked text message, or a file chunk.
struct Taken {
  // Tells the two kinds apart; a default Taken reads as a text message.
  bool binary = false;
  protocol::ServiceMessage msg;
  std::string id;  // of a chunk
  std::size_t bytes = 0;
};

// Distinct, fixed ids in the layout of a version 4 UUID: the third group starts with 4, the fourth
// with 8.
inline const char* kId1 = "11111111-1111-4111-8111-111111111111";
inline const char* kId2 = "22222222-2222-4222-8222-222222222222";
inline const char* kId3 = "33333333-3333-4333-8333-333333333333";
inline const char* kId4 = "44444444-4444-4444-8444-444444444444";
inline const char* kId5 = "55555555-5555-4555-8555-555555555555";

// Fields not named here keep the defaults of ServiceMessage.
inline protocol::ServiceMessage Request(std::string t, std::string id = "", std::string path = "",
                                        std::string name = "", int64_t size = 0) {
  protocol::ServiceMessage m;
  m.t = std::move(t);
  m.id = std::move(id);
  m.path = std::move(path);
  m.name = std::move(name);
  m.size = size;
  return m;
}

// All(3, 'a') is "aaa".
inline std::string All(std::size_t n, char c) { return std::string(n, c); }

}  // namespace vls::session
