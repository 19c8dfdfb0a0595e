// Tokens for tests: the tokens of sessions and processes the test sets, and the failures it
// wants. A FakeToken reports the fields it was given.
//
// Thread safety: any thread; set the tables before handing the object out.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/tokens.hpp"

namespace vls::platform {

struct FakeToken final : public Token {
  std::string user = "S-1-5-18";
  uint32_t session_id = 0;
  TokenStatistics statistics;
  std::vector<std::string> environment;
  base::Error user_error;         // returned by User
  base::Error environment_error;  // returned by EnvironmentBlock
  base::Error session_error;      // returned by SetSessionId, which then changes nothing
  base::Error duplicate_error;    // returned by Duplicate

  base::Result<std::string> User() const override {
    if (user_error) return base::Fail(user_error);
    return user;
  }
  base::Result<uint32_t> SessionId() const override { return session_id; }
  base::Result<TokenStatistics> Statistics() const override { return statistics; }
  base::Result<std::unique_ptr<Token>> Duplicate() const override {
    if (duplicate_error) return base::Fail(duplicate_error);
    auto copy = std::make_unique<FakeToken>(*this);
    copy->statistics.token_id += 1000;
    return std::unique_ptr<Token>(std::move(copy));
  }
  base::Result<std::vector<std::string>> EnvironmentBlock() const override {
    if (environment_error) return base::Fail(environment_error);
    return environment;
  }
  base::Error SetSessionId(uint32_t id) override {
    if (session_error) return session_error;
    session_id = id;
    return {};
  }
};

class FakeTokens final : public Tokens {
 public:
  struct FakeProcess {
    FakeToken token;
    std::filesystem::path image;
    base::Error open_error;  // ProcessToken and ProcessImagePath fail with it
  };
  std::map<uint32_t, FakeToken> sessions;       // by session id
  std::map<uint32_t, FakeProcess> processes;    // by process id; 0 is this process
  std::map<std::string, AccountName> accounts;  // by SID; another SID is not mapped
  base::Error impersonate_error;                // returned by Impersonate
  base::Error revert_error;                     // returned by RevertToSelf, which then reverts not

  // The user the calling thread impersonates, "" for none.
  static std::string& ThreadUser() {
    thread_local std::string user;
    return user;
  }
  // How often a thread impersonated, and how often one could not revert.
  int Impersonations() const {
    std::lock_guard lock(mu_);
    return impersonations_;
  }
  int FailedReverts() const {
    std::lock_guard lock(mu_);
    return failed_reverts_;
  }

  base::Error Impersonate(const Token& token) override {
    if (impersonate_error) return impersonate_error;
    base::Result<std::string> user = token.User();
    if (!user) return user.error();
    ThreadUser() = *user;
    std::lock_guard lock(mu_);
    ++impersonations_;
    return {};
  }
  base::Error RevertToSelf() override {
    if (revert_error) {
      std::lock_guard lock(mu_);
      ++failed_reverts_;
      return revert_error;
    }
    ThreadUser().clear();
    return {};
  }

  base::Result<std::unique_ptr<Token>> SessionUserToken(uint32_t session_id) override {
    auto found = sessions.find(session_id);
    if (found == sessions.end()) return base::Fail(ErrNotExist);
    return std::unique_ptr<Token>(std::make_unique<FakeToken>(found->second));
  }
  base::Result<std::unique_ptr<Token>> ProcessToken(uint32_t pid) override {
    auto process = Find(pid);
    if (!process) return base::Fail(process.error());
    return std::unique_ptr<Token>(std::make_unique<FakeToken>((*process)->token));
  }
  base::Result<uint32_t> ProcessSessionId(uint32_t pid) override {
    auto found = processes.find(pid);
    if (found == processes.end()) return base::Fail(ErrInvalidParameter);
    return found->second.token.session_id;
  }
  base::Result<std::filesystem::path> ProcessImagePath(uint32_t pid) override {
    auto process = Find(pid);
    if (!process) return base::Fail(process.error());
    return (*process)->image;
  }
  base::Result<AccountName> LookupAccount(std::string_view sid) override {
    auto found = accounts.find(std::string(sid));
    if (found == accounts.end()) return base::Fail(FromCode(kErrorNoneMapped));
    return found->second;
  }

 private:
  mutable std::mutex mu_;
  int impersonations_ = 0;
  int failed_reverts_ = 0;
  base::Result<const FakeProcess*> Find(uint32_t pid) const {
    auto found = processes.find(pid);
    if (found == processes.end()) return base::Fail(ErrInvalidParameter);
    if (found->second.open_error) return base::Fail(found->second.open_error);
    return &found->second;
  }
};

}  // namespace vls::platform
