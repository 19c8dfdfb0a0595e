/*
 * Builds the immutable nodes behind Error handles and searches them: Is walks causes() depth first
 * and compares handles, so wrapping has to carry the cause's own handle along.
 */
#include "base/errors.hpp"

namespace vls::base {

std::vector<Error> ErrorValue::causes() const { return {}; }

Error New(std::string text) {
  return Error(std::make_shared<detail::WrappedError>(std::move(text), std::vector<Error>{}));
}

Error Wrap(Error cause, std::string text) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  return Error(std::make_shared<detail::WrappedError>(std::move(text), std::move(causes)));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  for (Error& e : errs) {
    if (e) kept.push_back(std::move(e));
  }
  // Tested before a node is built: Join(Error(), Error()) must convert to false, whereas a node
  // with empty text would still count as an error.
  if (kept.empty()) return Error();
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += '\n';
    text += kept[i].message();
  }
  return Error(std::make_shared<detail::WrappedError>(std::move(text), std::move(kept)));
}

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return err == target;
  if (err == target) return true;
  for (const Error& cause : err.causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

}  // namespace vls::base
