// Tests that change the process environment: set or remove a variable for a scope, the local
// time zone for a scope. Not thread-safe, like setenv: use them while the test's own threads
// read no variable.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace vls::base {

// Sets (or, given nullopt, removes) a variable of this process; "" is a set, empty value.
inline void SetEnvForTests(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // _putenv_s removes a variable given "", so an empty value cannot be set through it.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

// Sets a variable for its own lifetime and puts the previous state back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    SetEnvForTests(name_, value);
  }
  ~ScopedEnv() { SetEnvForTests(name_, previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The local time zone of the C library for its lifetime (TZ, then tzset), so that local times
// are known. The Windows C runtime reads only a zone and its standard offset from TZ ("CET-1"),
// with United States summer-time rules when a summer zone is named.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    tz_.emplace("TZ", tz);
    Reset();
  }
  ~ScopedTimeZone() {
    tz_.reset();  // the previous zone first, then the C library reads it again
    Reset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void Reset() {
#ifdef _WIN32
    _tzset();
#else
    ::tzset();
#endif
  }
  std::optional<ScopedEnv> tz_;
};

}  // namespace vls::base
