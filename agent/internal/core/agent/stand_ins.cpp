/*
 * Each class is hidden behind its abstract base and built by its factory. Enrolment and the
 * command runner block the calling thread until its context ends, so they need a context that gets
 * cancelled. The gateway session returns at once and ignores its arguments.
 */
#include "agent/internal/core/agent/stand_ins.hpp"

#include "agent/internal/config/load.hpp"

namespace vls::core {
namespace {

class StandInEnrolment final : public Enrolment {
 public:
  explicit StandInEnrolment(AgentBasics basics) : basics_(std::move(basics)) {}
  base::Result<config::State> ensureEnrolled(const base::Context& ctx,
                                             const config::Config&) override {
    // Read once per call: a state stored during the wait below is seen only by the next call.
    base::Result<config::State> state = config::LoadState(basics_.paths);
    if (state) return state;
    basics_.log.Warn("enrollment indisponible", {logging::Err(kEnrolmentMissing)});
    ctx.Done().Wait();
    // Read after the wait, once the ended context has an error to give.
    return base::Fail(ctx.Err());
  }

 private:
  AgentBasics basics_;
};

class StandInGateway final : public GatewaySession {
 public:
  base::Error session(const base::Context&, const config::State&, const config::CertPool&,
                      const identity::ClientCertificate&) override {
    return kGatewayMissing;
  }
};

class StandInCommandRunner final : public CommandRunner {
 public:
  void run(const base::Context& ctx) override { ctx.Done().Wait(); }
};

}  // namespace

std::shared_ptr<Enrolment> NewStandInEnrolment(AgentBasics basics) {
  return std::make_shared<StandInEnrolment>(std::move(basics));
}
std::shared_ptr<GatewaySession> NewStandInGateway() { return std::make_shared<StandInGateway>(); }
std::shared_ptr<CommandRunner> NewStandInCommandRunner() {
  return std::make_shared<StandInCommandRunner>();
}

}  // namespace vls::core
