// A pipe end as the secure worker's connection, on either side: the service's accepted end or
// the worker's opened one.
#pragma once

#include <memory>

#include "agent/internal/platform/named_pipes.hpp"
#include "agent/internal/session/secure/secure_frames.hpp"

namespace vls::session {

class pipeSecureConn final : public SecureConn {
 public:
  explicit pipeSecureConn(std::unique_ptr<platform::PipeEnd> end) : end_(std::move(end)) {}

  base::Error Close() override {
    end_->Close();
    return {};
  }
  base::Result<size_t> Read(std::span<char> buffer) override { return end_->Read(buffer); }
  base::Error SetDeadline(SecureDeadline deadline) override {
    if (base::Error err = end_->SetReadDeadline(deadline)) return err;
    return end_->SetWriteDeadline(deadline);
  }
  // The pipe writes everything or fails.
  base::Result<size_t> Write(std::string_view data) override {
    if (base::Error err = end_->Write(data)) return base::Fail(err);
    return data.size();
  }

 private:
  std::unique_ptr<platform::PipeEnd> end_;
};

}  // namespace vls::session
